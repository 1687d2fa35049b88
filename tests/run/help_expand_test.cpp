// The page expander against hand-built stored pages, and the packer's round
// trip on every page text and on hostile texts.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "run/help_pack.h"
#include "run/help_pages.h"

namespace vornik {
namespace {

// A pair table written independently of the packer: every literal run as a
// skip count (at most 128 codes per count byte), every pair as a run of one.
struct Table {
  std::array<int, 256> left;
  std::array<int, 256> right{};
  Table() {
    for (int c = 0; c < 256; ++c) left[c] = c;
  }
  void pair(int code, int l, int r) {
    left[code] = l;
    right[code] = r;
  }
};

void put_entry(const Table& t, int c, std::vector<uint8_t>* out) {
  out->push_back(static_cast<uint8_t>(t.left[c]));
  if (t.left[c] != c) out->push_back(static_cast<uint8_t>(t.right[c]));
}

void put_block(const Table& t, const std::vector<uint8_t>& packed, std::vector<uint8_t>* out) {
  int c = 0;
  while (c < 256) {
    int run = 0;
    while (run < 128 && c + run < 256 && t.left[c + run] == c + run) ++run;
    if (run > 0) {
      out->push_back(static_cast<uint8_t>(127 + run));
      c += run;
      if (c == 256) break;
    } else {
      out->push_back(0);
    }
    put_entry(t, c, out);
    ++c;
  }
  out->push_back(static_cast<uint8_t>(packed.size() >> 8));
  out->push_back(static_cast<uint8_t>(packed.size() & 0xFF));
  out->insert(out->end(), packed.begin(), packed.end());
}

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

struct Unpacked {
  bool ok;
  std::string text;
  int pending;
};

Unpacked unpack(const std::vector<uint8_t>& stored) {
  Unpacked u{false, std::string(), -1};
  u.ok = unpack_page(stored.data(), stored.size(), &u.text, &u.pending);
  return u;
}

TEST(HelpExpand, FullLiteralTableWithNoPackedBytesAddsNothing) {
  // Two spellings of an all-literal table: skips of 127 with a literal entry
  // after each, and a skip of 128 (count byte 255) ending at code 256.
  const std::vector<std::vector<uint8_t>> tables = {
      {254, 127, 254, 255},
      {255, 128, 254},
  };
  for (const auto& table : tables) {
    std::vector<uint8_t> page = table;
    page.insert(page.end(), {0, 0});  // packed length 0
    page.insert(page.end(), table.begin(), table.end());
    page.insert(page.end(), {0, 3, 'a', 'b', '\n'});
    page.push_back(0);
    Unpacked u = unpack(page);
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.text, "ab\n");

    std::vector<uint8_t> empty = table;
    empty.insert(empty.end(), {0, 0, 0});
    u = unpack(empty);
    EXPECT_TRUE(u.ok);
    EXPECT_EQ(u.text, "");
  }
}

TEST(HelpExpand, NestedPairsExpandLeftBeforeRight) {
  Table t;
  t.pair(200, 201, 'c');   // 200 -> (ab)c
  t.pair(201, 'a', 'b');   // 201 -> ab
  t.pair(202, 200, 200);   // 202 -> abcabc
  t.pair(203, 'x', 202);   // a right-hand pair
  std::vector<uint8_t> page;
  put_block(t, {200, '-', 202, '-', 203, 201}, &page);
  page.push_back(0);
  Unpacked u = unpack(page);
  EXPECT_TRUE(u.ok);
  EXPECT_EQ(u.text, "abc-abcabc-xabcabcab");
  // Expanding 202 holds 200, then 'c', then 'b' pending at once.
  EXPECT_EQ(u.pending, 3);
}

TEST(HelpExpand, CountByteRunsAbove127SkipCodes) {
  struct Case {
    std::vector<uint8_t> table;
    std::vector<uint8_t> packed;
    std::string text;
  };
  const std::vector<Case> cases = {
      // 255 skips 128 codes: code 128 is the entry right after it.
      {{255, 'h', 'i', 254}, {128, 128}, "hihi"},
      // 128 skips one code; a run of 3 holds a literal entry of one byte.
      {{128, 'p', 'q', 2, 2, 'r', 's', 't', 'u', 255, 133, 249}, {1, 3, 4, 2, 0x86}, std::string("pqrstu\x02\x86")},
      // A skip that ends exactly at code 256 needs no entry after it.
      {{254, 127, 0, 'z', 'z', 254}, {128, 'A'}, "zzA"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> page = c.table;
    page.push_back(static_cast<uint8_t>(c.packed.size() >> 8));
    page.push_back(static_cast<uint8_t>(c.packed.size() & 0xFF));
    page.insert(page.end(), c.packed.begin(), c.packed.end());
    page.push_back(0);
    Unpacked u = unpack(page);
    EXPECT_TRUE(u.ok) << c.text;
    EXPECT_EQ(u.text, c.text);
  }
}

TEST(HelpExpand, PendingLimitCountsPendingCodesNotNesting) {
  for (int depth : {99, 100, 101}) {
    // Left-deep chain: every level leaves its right code pending.
    Table t;
    int top = 256 - depth;
    for (int k = top; k < 255; ++k) t.pair(k, k + 1, 'y');
    t.pair(255, 'a', 'y');
    std::vector<uint8_t> page;
    put_block(t, {static_cast<uint8_t>(top)}, &page);
    page.push_back(0);
    Unpacked u = unpack(page);
    EXPECT_EQ(u.ok, depth <= kPendingLimit) << depth;
    if (u.ok) {
      EXPECT_EQ(u.text, "a" + std::string(depth, 'y'));
      EXPECT_EQ(u.pending, depth);
    }
  }
  // Right-deep chain of 150 levels (codes 106 to 255): one code pending at a
  // time.
  Table t;
  for (int k = 106; k < 255; ++k) t.pair(k, '.', k + 1);
  t.pair(255, '.', '!');
  std::vector<uint8_t> page;
  put_block(t, {106}, &page);
  page.push_back(0);
  Unpacked u = unpack(page);
  EXPECT_TRUE(u.ok);
  EXPECT_EQ(u.text, std::string(150, '.') + "!");
  EXPECT_EQ(u.pending, 1);
}

TEST(HelpExpand, MalformedPagesStopInsteadOfRunningAway) {
  Table circle;
  circle.pair(200, 'a', 201);
  circle.pair(201, 200, 'b');
  std::vector<uint8_t> circular;
  put_block(circle, {'x', 200}, &circular);
  circular.push_back(0);

  Table self;
  self.pair(220, 'a', 220);
  std::vector<uint8_t> self_right;
  put_block(self, {220}, &self_right);
  self_right.push_back(0);

  std::vector<uint8_t> good;
  put_block(Table(), bytes("text"), &good);
  good.push_back(0);
  std::vector<uint8_t> truncated(good.begin(), good.end() - 3);
  std::vector<uint8_t> no_end(good.begin(), good.end() - 1);
  // A run of 10 entries starting at code 251 runs past code 255.
  std::vector<uint8_t> overrun = {254, 127, 249, 250, 9};
  for (int i = 0; i < 10; ++i) overrun.push_back(static_cast<uint8_t>(251 + i));
  // A skip of 128 from code 129 passes code 256.
  std::vector<uint8_t> overskip = {254, 127, 0, 'a', 'b', 255, 0, 0, 0};

  for (const auto& page : {circular, self_right, truncated, no_end, overrun, overskip})
    EXPECT_FALSE(unpack(page).ok);
  Unpacked u = unpack(good);
  EXPECT_TRUE(u.ok);
  EXPECT_EQ(u.text, "text");
}

// Texts meant to break a packer: every byte value, long runs, noise, and a
// long phrase repeated, which pairs up into one chain nesting ever deeper.
std::vector<std::string> hostile_texts() {
  std::vector<std::string> texts;
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  texts.push_back(all);
  std::string all_repeated;
  for (int r = 0; r < 40; ++r) all_repeated += all;
  texts.push_back(all_repeated);
  texts.push_back(std::string(100000, 'a'));
  texts.push_back(std::string(5000, '\0'));
  std::mt19937 rng(7);
  std::string noise;
  for (int i = 0; i < 20000; ++i) noise.push_back(static_cast<char>(rng() & 0xFF));
  texts.push_back(noise);
  // 150 distinct bytes: every pair is equally frequent, so each new pair
  // code pairs again with the byte after it.
  std::string phrase;
  for (int i = 1; i <= 150; ++i) phrase.push_back(static_cast<char>(i));
  std::string chain;
  for (int r = 0; r < 25; ++r) chain += phrase;
  texts.push_back(chain);
  texts.push_back("");
  texts.push_back("x");
  return texts;
}

TEST(HelpPack, HostileTextsRoundTripWithinThePendingLimit) {
  for (const std::string& text : hostile_texts()) {
    std::vector<uint8_t> stored = pack_page(text);
    Unpacked u = unpack(stored);
    EXPECT_TRUE(u.ok) << text.size();
    EXPECT_TRUE(u.text == text) << "round trip of a text of " << text.size() << " bytes";
    EXPECT_LE(u.pending, kPendingLimit);
  }
}

TEST(HelpPack, NestingLimitIsWhatKeepsThePendingCodesBounded) {
  std::string chain = hostile_texts()[5];
  PackOptions unlimited;
  unlimited.max_depth = 1000;
  Unpacked deep = unpack(pack_page(chain, unlimited));
  // Without the limit the repeated phrase nests past what the expander holds.
  EXPECT_FALSE(deep.ok);

  for (int depth : {1, 4, 50}) {
    PackOptions limited;
    limited.max_depth = depth;
    std::vector<uint8_t> stored = pack_page(chain, limited);
    Unpacked u = unpack(stored);
    EXPECT_TRUE(u.ok);
    EXPECT_TRUE(u.text == chain);
    EXPECT_LE(u.pending, depth);
    EXPECT_LT(stored.size(), depth >= 4 ? chain.size() / 2 : chain.size()) << depth;
  }
}

TEST(HelpPack, SmallBlocksAndFewDistinctBytesStillRoundTrip) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "line " + std::to_string(i % 97) + (i % 5 ? " " : "\n");
  for (size_t block : {1, 7, 300, 65535, 100000}) {
    for (int distinct : {1, 3, 200}) {
      PackOptions options;
      options.block_bytes = block;
      options.block_distinct = distinct;
      Unpacked u = unpack(pack_page(text, options));
      EXPECT_TRUE(u.ok && u.text == text) << block << " " << distinct;
    }
  }
}

TEST(HelpPack, RepetitiveTextShrinks) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "Between files:  yes\n";
  std::vector<uint8_t> stored = pack_page(text);
  EXPECT_LT(stored.size(), text.size() / 4);
  // A block always opens with a skip run, never with the 0 that ends a page.
  EXPECT_GE(stored[0], 128);
  EXPECT_EQ(stored.back(), 0);
}

}  // namespace
}  // namespace vornik
