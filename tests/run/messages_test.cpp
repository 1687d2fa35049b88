// Messages on standard output are the program's own lines: LF-terminated
// even while standard output carries a replacement copy in CR LF.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/stream.h"
#include "run/messages.h"

namespace vornik {
namespace {

std::string temp_with(const std::string& name, const std::string& content) {
  // The process id in the name keeps test processes running at the same time off each other's
  // files.
  std::string path = ::testing::TempDir() + "messages_" + name + "_" + std::to_string(::getpid());
  // The unnamed stream is destroyed at the end of this statement, so the content is written out
  // before the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

TEST(Messages, StayLfWhileStandardOutputCopiesACrLfFile) {
  const std::string source_path = temp_with("source", "ab\r\ncd\r\n");
  Stream* source = Stream::open(source_path, "r");
  ASSERT_NE(source, nullptr);
  char buf[16];
  ASSERT_GT(source->read(buf, sizeof buf), 0u);
  ASSERT_TRUE(source->first_line_end_crlf());

  const std::string out_path = temp_with("out", "");
  Stream* out = Stream::std_out();
  // Text buffered earlier must reach the real standard output before descriptor 1 is redirected,
  // or it would land in the file.
  out->flush();
  const int saved = ::dup(1);
  const int fd = ::open(out_path.c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  ::dup2(fd, 1);
  ::close(fd);
  out->set_line_ends_from(source);
  out->write(std::string("x\n"));
  message(kMsgCantOpen, "a.txt");
  out->write(std::string("y\n"));
  out->set_line_ends_from(nullptr);
  // Flushed while descriptor 1 still refers to the file; after the restore, buffered bytes would
  // miss it.
  out->flush();
  ::dup2(saved, 1);
  ::close(saved);
  source->close();

  // Both line feeds of the message stay bare, while "y" after it still gets CR LF.
  EXPECT_EQ(read_all(out_path), "x\r\n\nCan't Open a.txt\ny\r\n");
  std::remove(out_path.c_str());
  std::remove(source_path.c_str());
}

}  // namespace
}  // namespace vornik
