// Searching scan files side by side (see parallel_search.h).
//
// One thread at a time writes to the run's streams, in file order: the
// calling thread, except while it waits for the head job, whose worker then
// writes its output straight out as its memory stream flushes. A worker
// behind the head keeps its output in memory while the buffered output of
// all such jobs stays within the bound, and beyond it waits until its job is
// the head. The jobs are started in file order, so the head is always
// running or done and no wait lasts.
//
// What crosses files is done by the calling thread in file order: the -C
// totals before a file, the run totals, the open-failure and read-failure
// flags, releasing the walk's record buffers. A write error on standard
// output is met by whichever thread writes at that point of the order, as
// a sequential run meets it, and nothing is written after it (the stream
// writes nothing more once a write failed).
#include "run/parallel_search.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/search_types.h"
#include "common/settings.h"
#include "compiled/compiled_format.h"
#include "input/record_buffer.h"
#include "input/scan_files.h"
#include "output/match_output.h"
#include "patterns/pattern_input.h"
#include "platform/file_identity.h"
#include "platform/stream.h"
#include "platform/threads.h"
#include "regex/expression_set.h"
#include "run/file_search.h"
#include "run/messages.h"
#include "run/run_state.h"
#include "run/scan_walk.h"
#include "run/settings.h"
#include "run/terminator_sets.h"

namespace vornik {

namespace {

// The test harness's setting: every run without -J uses this many threads,
// starts them at the second file and keeps tiny output bounds, so that the
// whole suite passes through the parallel paths.
const char kForcedThreads[] = "VORNIK_TEST_THREADS";

struct Tuning {
  size_t chunk = 64 * 1024;             // a worker hands over or re-checks at this growth
  size_t budget = 8 * 1024 * 1024;      // output of the jobs behind the head, in all
  size_t start_at = 4;                  // files waiting before threads pay
  // ... and searching done by then: less than what starting a thread
  // costs (a file buffer, a copy of the sets) is over before one would run.
  std::chrono::steady_clock::duration start_cost = std::chrono::milliseconds(1);
  size_t jobs_per_thread = 64;          // files the walk may run ahead, per thread
  size_t max_ahead = 1024;              // ... and in all
  // Of those, the files the walk opened itself: each is held open, and a
  // run must not fail to open files that a sequential run opens one at a
  // time. A file left unopened holds nothing but its job.
  size_t open_per_thread = 4;
  size_t max_open_ahead = 32;
  // A thread about to sleep first watches for what it waits for this long:
  // the walk hands out files every few microseconds, and a sleep and its
  // wake-up cost more than that in system calls on both sides.
  std::chrono::steady_clock::duration spin = std::chrono::microseconds(50);
};

unsigned forced_threads() {
  const char* text = environment_setting(kForcedThreads);
  if (!text || !*text) return 0;
  long n = std::strtol(text, nullptr, 10);
  return n > 0 ? static_cast<unsigned>(std::min<long>(n, kMaxThreads)) : 0;
}

struct ParallelRun;

struct Job {
  ParallelRun* run = nullptr;
  RecordBuffer* rb = nullptr;
  Settings settings;  // in force for this file
  std::string name;
  int32_t show_file_names = 0;
  PatternSet* terminators = nullptr;
  std::string prologue;  // what the walk wrote before this file
  bool pending_totals = false;
  Stream* target = nullptr;  // the run's stream this file's output goes to
  bool open_deferred = false;  // the walk left the opening to the search
  bool open_failure = false;
  // The file's output, in memory: a stream lent to the job while a worker
  // searches it, and what it held once the job is done.
  Stream* body = nullptr;
  std::string output;
  bool binary = false;  // the target's mode when the walk found the file
  Counters counters;
  bool read_failure = false;
  // Guarded by the run's mutex.
  bool started = false;
  std::atomic<bool> done{false};  // also read without the lock, to write finished heads
  bool head = false;
  size_t accounted = 0;  // of the body, counted in the run's buffered bytes
};

// A copy of the run's pattern sets, independent of them: what a search
// derives and keeps with a set (its lazy tables, its tag tables) is then
// the worker's own.
struct SetCopies {
  PatternSet* search = nullptr;
  PatternSet* terminators = nullptr;  // the user's terminator set, when there is one
};

bool is_builtin_terminator_set(const PatternSet* set) {
  return set == nullptr || set == line_feed_terminators() || set == crlf_terminators();
}

struct ParallelRun {
  ParallelRun(unsigned threads, const ScanFileSteps& steps) : threads_(threads), steps_(steps) {
    if (forced_threads() && !run_settings.threads) {
      tuning_.chunk = 16;
      tuning_.budget = 64;
      tuning_.start_at = 2;
      tuning_.start_cost = {};
    }
  }

  void walk();
  void owed_before_end();

 private:
  void enqueue(RecordBuffer* rb, bool open_deferred);
  void open_input(Job& job);
  bool needs_the_run(const RecordBuffer* rb) const;
  void write_head();
  void write_all() {
    while (!order_.empty()) write_head();
  }
  void write_finished_heads();
  void hand_over_batch();
  static constexpr size_t kBatch = 8;
  std::vector<Job*> batch_;  // found, not handed to the workers yet
  void write_walk_output();
  // Searches the job's opened file with these sets, buffer and output, and
  // writes its counts.
  void search_opened(Job& job, PatternSet* search, PatternSet* terminators, FileBuffer* fb, Stream* output);
  void run_here(Job& job);
  bool start_pool();
  void stop_pool();
  void work();
  void add_worker() { workers_.emplace_back([this] { work(); }); }
  void search_job(Job& job, const SetCopies& sets, FileBuffer* fb);
  static void body_full(Stream* stream, void* context);
  // The memory streams are lent to the jobs being searched and come back
  // when each is done (guarded by the mutex): a stream costs an output
  // buffer, and a walk far ahead of a slow head would otherwise hold one
  // for each of a thousand files.
  std::vector<Stream*> free_bodies_;

  unsigned threads_;
  ScanFileSteps steps_;
  Tuning tuning_;
  std::thread::id main_id_ = std::this_thread::get_id();
  std::deque<std::unique_ptr<Job>> order_;  // not written yet, in file order
  MessageCapture walk_capture_;
  bool writing_ = false;

  std::mutex mutex_;
  std::condition_variable work_ready_;   // workers: a job to start, or the end
  std::condition_variable main_wakes_;   // the calling thread: the head job done
  std::atomic<const Job*> waited_for_{nullptr};  // the head the calling thread sleeps on
  std::condition_variable taken_;        // waiting workers: a new head, or the end
  std::deque<Job*> todo_;  // not started, in file order
  // Whether todo_ holds a job or the run stops, written under the mutex and
  // read without it by a worker watching before it sleeps.
  std::atomic<bool> work_waiting_{false};
  void note_work_waiting() { work_waiting_.store(stopping_ || !todo_.empty(), std::memory_order_release); }
  template <class Ready>
  bool spin_until(Ready ready) const;
  std::vector<std::thread> workers_;
  bool stopping_ = false;
  unsigned idle_ = 0;  // workers waiting for a job
  size_t buffered_ = 0;
  std::vector<uint8_t> encoded_sets_;
  PatternSet* user_terminators_ = nullptr;
  bool pool_failed_ = false;
  std::chrono::steady_clock::time_point walk_start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration search_time_{};
  size_t searched_here_ = 0;
  size_t open_ahead_ = 0;  // jobs of order_ whose file the walk opened
};

ParallelRun* g_run = nullptr;

void owed_before_end_of_run() {
  if (g_run) g_run->owed_before_end();
}

// Writes bytes already formatted for the stream. Without a CR LF source
// text and binary writing are the same bytes, so the mode stays as it is.
void write_formatted(Stream* out, const std::string& bytes) {
  if (bytes.empty()) return;
  if (!out->line_ends_from() || out->binary()) {
    out->write(bytes);
    return;
  }
  out->set_binary(true);
  out->write(bytes);
  out->set_binary(false);
}

void ParallelRun::walk() {
  g_run = this;
  before_end_of_run = owed_before_end_of_run;
  walk_capture_.out = Stream::memory();
  capture_messages(&walk_capture_);
  bool first = true;
  for (;;) {
    bool deferred = false;
    RecordBuffer* rb = next_scan_file(&deferred);
    if (!rb) break;
    if (first) {
      // What the walk did once before its first file (the first directory
      // read, a plain name looked for through a whole tree, a replacement
      // run's whole listing) is no cost per file that threads could share:
      // walking is timed from here.
      first = false;
      walk_start_ = std::chrono::steady_clock::now();
    }
    // The walk opens the file where the file's place in the output depends
    // on its opening: its name goes out first (-o), totals follow the open
    // (-C), or the run itself searches it.
    if (deferred && (run_settings.show_opened || run_settings.pending_totals || needs_the_run(rb))) {
      open_deferred_now(rb);
      deferred = false;
    }
    if (!steps_.announce(rb)) continue;
    if (needs_the_run(rb)) {
      write_all();
      write_walk_output();
      capture_messages(nullptr);
      steps_.search_here(rb);
      capture_messages(&walk_capture_);
      continue;
    }
    enqueue(rb, deferred);
    if (workers_.empty()) {
      // No thread yet: the file is searched here and now, and timed. Threads
      // start once searching takes as long as walking, or at once when the
      // test setting asks.
      const auto before = std::chrono::steady_clock::now();
      write_all();
      search_time_ += std::chrono::steady_clock::now() - before;
      ++searched_here_;
      if (searched_here_ + 1 >= tuning_.start_at &&
          (tuning_.start_at <= 2 ||
           (search_time_ >= tuning_.start_cost &&
            search_time_ * 2 >= std::chrono::steady_clock::now() - walk_start_)))
        start_pool();
      continue;
    }
    write_finished_heads();
    while (order_.size() >= std::min(threads_ * tuning_.jobs_per_thread, tuning_.max_ahead) ||
           open_ahead_ >= std::min(threads_ * tuning_.open_per_thread, tuning_.max_open_ahead))
      write_head();
  }
  write_all();
  write_walk_output();
  capture_messages(nullptr);
  if (walk_capture_.read_failure) run_state.read_failure = 1;
  before_end_of_run = nullptr;
  stop_pool();
  walk_capture_.out->close();
  for (Stream* body : free_bodies_) body->close();
  free_bodies_.clear();
  g_run = nullptr;
}

// The run ends while the walk stands somewhere (an option error, -? between
// files): what the sequential run had written by then is written first.
void ParallelRun::owed_before_end() {
  if (std::this_thread::get_id() != main_id_) return;
  if (!writing_) {
    write_all();
    write_walk_output();
  }
  capture_messages(nullptr);
  if (walk_capture_.read_failure) run_state.read_failure = 1;
  stop_pool();
  g_run = nullptr;
}

bool ParallelRun::needs_the_run(const RecordBuffer* rb) const {
  const Settings& s = run_settings;
  if (s.backward) return true;  // reads twice, collects its own output
  if (run_state.current_output != Stream::std_out()) return true;  // a dependent file
  if (rb->input && rb->input->is_standard()) return true;
  // The case-folded automaton is built by the first search that ignores
  // case, and a failure to build it ends the run there: that search is the
  // run's own.
  if (s.ignore_case) {
    const PatternSet* set = run_state.search_set;
    const ExpressionSet* es = set ? set->expression_set : nullptr;
    if (es && es->has_source_texts && !es->folded_made) return true;
  }
  return false;
}

void ParallelRun::enqueue(RecordBuffer* rb, bool open_deferred) {
  auto job = std::make_unique<Job>();
  Job& j = *job;
  j.run = this;
  j.rb = rb;
  j.open_deferred = open_deferred;
  if (!open_deferred) ++open_ahead_;
  j.settings = run_settings;
  j.pending_totals = run_settings.pending_totals != 0;
  run_settings.pending_totals = 0;
  j.settings.pending_totals = 0;
  j.name = run_state.current_file_name;
  j.show_file_names = run_state.show_file_names;
  j.terminators = run_state.terminators;
  j.target = run_state.current_output;
  walk_capture_.out->flush();
  j.prologue.swap(walk_capture_.out->memory_data());
  j.binary = j.target->binary();
  order_.push_back(std::move(job));

  if (!workers_.empty()) {
    batch_.push_back(&j);
    if (batch_.size() >= kBatch) hand_over_batch();
  }
}

// The files the walk found since the last hand-over go to the workers at
// once: one lock and one wake-up for several files.
void ParallelRun::hand_over_batch() {
  if (batch_.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  todo_.insert(todo_.end(), batch_.begin(), batch_.end());
  note_work_waiting();
  const size_t handed = batch_.size();
  batch_.clear();
  // As many sleepers as there are files for, no more: the others would
  // only wake to find the queue empty.
  if (idle_ > 0) {
    for (size_t n = std::min<size_t>(idle_, handed); n > 0; --n) work_ready_.notify_one();
  }
  // One more thread only while the files wait for the ones there are: a
  // walk that finds files no faster than one thread searches them gains
  // nothing from more.
  else if (todo_.size() > kBatch && workers_.size() < threads_) add_worker();
}

void ParallelRun::write_walk_output() {
  Stream* capture = walk_capture_.out;
  capture->flush();
  std::string bytes;
  bytes.swap(capture->memory_data());
  write_formatted(Stream::std_out(), bytes);
}

void ParallelRun::write_finished_heads() {
  for (;;) {
    if (order_.empty()) return;
    if (!order_.front()->done.load(std::memory_order_acquire)) return;
    write_head();
  }
}

void ParallelRun::write_head() {
  Job& j = *order_.front();
  writing_ = true;
  MessageCapture* walk = &walk_capture_;
  capture_messages(nullptr);
  write_formatted(Stream::std_out(), j.prologue);
  if (j.pending_totals) write_pending_totals(counters, j.target, j.settings.untranslated != 0);

  bool here = false;
  auto in_batch = std::find(batch_.begin(), batch_.end(), &j);
  if (in_batch != batch_.end()) {
    batch_.erase(in_batch);
    j.started = true;
    here = true;
  } else if (!j.done.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!j.started) {
      // Not begun by a worker: the calling thread searches it now, straight
      // into the run's stream.
      j.started = true;
      here = true;
      auto it = std::find(todo_.begin(), todo_.end(), &j);
      if (it != todo_.end()) todo_.erase(it);
      note_work_waiting();
    }
  }
  if (here) {
    run_here(j);
  } else {
    // From now on the job's worker writes what it has straight to the
    // run's stream; this thread writes nothing until the job is done.
    if (!j.done.load(std::memory_order_acquire)) {
      hand_over_batch();
      std::unique_lock<std::mutex> lock(mutex_);
      j.head = true;
      taken_.notify_all();
      if (!j.done.load(std::memory_order_acquire)) {
        lock.unlock();
        spin_until([&] { return j.done.load(std::memory_order_acquire); });
        lock.lock();
      }
      waited_for_.store(&j, std::memory_order_seq_cst);
      main_wakes_.wait(lock, [&] { return j.done.load(std::memory_order_seq_cst); });
      waited_for_.store(nullptr, std::memory_order_relaxed);
    }
    if (j.accounted) {
      std::lock_guard<std::mutex> lock(mutex_);
      buffered_ -= j.accounted;
      j.accounted = 0;
    }
    write_formatted(j.target, j.output);
  }
  counters.total_matches += j.counters.total_matches;
  counters.total_records_matched += j.counters.total_records_matched;
  counters.total_records_scanned += j.counters.total_records_scanned;
  if (j.read_failure) run_state.read_failure = 1;
  if (j.open_failure) run_state.open_failure = 1;
  release_scan_file(j.rb);
  if (!j.open_deferred) --open_ahead_;
  order_.pop_front();
  capture_messages(walk);
  writing_ = false;
}

// Opens the file the walk handed out unopened, on the thread that searches
// it, with what the walk would have reported in the file's place: the file
// that cannot be opened, and the one that is the run's own output (its
// outputs are those in force for the file, and their identities are known
// before any thread starts).
void ParallelRun::open_input(Job& j) {
  if (!j.open_deferred) return;
  const char* mode = j.settings.read_mode ? j.settings.read_mode : "r";
  Stream* in = open_found_file_alone(j.rb, j.name, mode);
  FileKey key;
  // A file the listing took by its kind alone learns its size here, from
  // the status call the identity needs anyway: the buffer then grows for a
  // long record no further than the file.
  uint32_t size = 0;
  if (in && regular_file_key_of(in->fd(), &key, &size)) {
    if (j.rb->file_size == 0) j.rb->file_size = size;
    const Stream* outputs[] = {Stream::std_out(), j.target, run_state.replacement_log};
    for (const Stream* out : outputs) {
      if (out && out != in && is_open_on(out, key)) {
        in->close();
        in = nullptr;
        break;
      }
    }
  }
  if (!in) {
    message(kMsgCantOpen, j.name.c_str());
    j.open_failure = true;
  }
  j.rb->input = in;
}

void ParallelRun::search_opened(Job& j, PatternSet* search, PatternSet* terminators, FileBuffer* fb,
                                Stream* output) {
  FileSearchContext context;
  context.settings = &j.settings;
  context.search_set = search;
  context.terminators = terminators;
  context.file_buffer = fb;
  context.output = output;
  context.show_file_names = j.show_file_names;
  context.counters = &j.counters;
  RecordBuffer* rb = j.rb;
  setup_record_buffer(rb, context);
  search_file(rb, context, j.settings.match_limit);
  pass_on_the_rest(rb, j.settings);
  write_file_counts(j.counters, rb, j.settings, j.show_file_names, nullptr, j.name);
  close_scan_input(rb);
}

void ParallelRun::run_here(Job& j) {
  open_input(j);
  search_opened(j, run_state.search_set, j.terminators, run_state.file_buffer, j.target);
}

bool ParallelRun::start_pool() {
  if (pool_failed_) return false;
  // The standard streams are made on first use: before any thread can ask.
  Stream::std_in();
  Stream::std_out();
  Stream::std_err();
  // Asked once here, so that the workers only read what is known.
  uint64_t device, inode;
  for (const Stream* out : {Stream::std_out(), run_state.current_output, run_state.replacement_log})
    if (out) out->identity(&device, &inode);
  // The sets go to every worker as a compiled file holds them; a set that
  // does not come back whole keeps the run on the calling thread. So does a
  // set built on demand: a compiled file would hold only the states made so
  // far.
  for (const PatternSet* set : {run_state.search_set, run_state.terminators})
    if (set && set->expression_set && set->expression_set->on_demand) {
      pool_failed_ = true;
      return false;
    }
  CompiledContents c;
  c.pattern_count = pattern_input.pattern_count;
  c.search_set = run_state.search_set;
  c.engine_type = run_state.search_set ? run_state.search_set->engine_type : 0;
  if (!is_builtin_terminator_set(run_state.terminators)) {
    user_terminators_ = run_state.terminators;
    c.terminators = user_terminators_;
    c.terminator_count = std::max<uint32_t>(1, pattern_input.terminator_count);
  }
  encoded_sets_ = encode_compiled_file(c);
  CompiledContents check;
  if (encoded_sets_.size() < 2 ||
      decode_compiled_file(encoded_sets_.data() + 1, encoded_sets_.size() - 1, &check, nullptr) !=
          kCompiledOk) {
    pool_failed_ = true;
    return false;
  }
  add_worker();
  return true;
}

void ParallelRun::stop_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    todo_.clear();
    note_work_waiting();
    batch_.clear();
    work_ready_.notify_all();
    taken_.notify_all();
  }
  for (std::thread& t : workers_) t.join();
  workers_.clear();
}

template <class Ready>
bool ParallelRun::spin_until(Ready ready) const {
  if (tuning_.spin == std::chrono::steady_clock::duration::zero()) return ready();
  const auto until = std::chrono::steady_clock::now() + tuning_.spin;
  for (;;) {
    for (int i = 0; i < 64; ++i) {
      if (ready()) return true;
      cpu_relax();
    }
    if (std::chrono::steady_clock::now() >= until) return ready();
  }
}

void ParallelRun::work() {
  SetCopies sets;
  CompiledContents c;
  decode_compiled_file(encoded_sets_.data() + 1, encoded_sets_.size() - 1, &c, nullptr);
  sets.search = c.search_set;
  if (user_terminators_) sets.terminators = c.terminators;
  // The copy keeps the expression texts, so a search with case ignored
  // builds the same folded automaton as the run's set.
  const ExpressionSet* original = run_state.search_set ? run_state.search_set->expression_set : nullptr;
  if (original && sets.search && sets.search->expression_set && original->has_source_texts) {
    sets.search->expression_set->source_texts = original->source_texts;
    sets.search->expression_set->has_source_texts = true;
  }
  FileBuffer fb;
  allocate_file_buffer(&fb);
  Stream* body = nullptr;  // this worker's output stream, one job at a time
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (todo_.empty() && !stopping_) {
      lock.unlock();
      spin_until([&] { return work_waiting_.load(std::memory_order_acquire); });
      lock.lock();
    }
    if (todo_.empty() && !stopping_) {
      ++idle_;
      work_ready_.wait(lock, [&] { return stopping_ || !todo_.empty(); });
      --idle_;
    }
    if (todo_.empty()) break;
    Job* job = todo_.front();
    todo_.pop_front();
    note_work_waiting();
    job->started = true;
    if (!body && !free_bodies_.empty()) {
      body = free_bodies_.back();
      free_bodies_.pop_back();
    }
    lock.unlock();
    if (!body) body = Stream::memory();
    body->set_binary(job->binary);
    body->set_memory_limit(tuning_.chunk, body_full, job);
    job->body = body;
    search_job(*job, sets, &fb);
    // The output stays with the job, the stream with the worker. Until done
    // is set the calling thread touches nothing of the job that this does.
    job->output.swap(body->memory_data());
    body->set_memory_limit(0, nullptr, nullptr);
    job->body = nullptr;
    // Once done is set the calling thread may write the job out and free
    // it without the lock: nothing of the job is touched after that, and
    // the wake-up compares its address only. Both sides use sequentially
    // consistent order: either the calling thread sees done before it
    // sleeps, or this thread sees it waiting.
    Job* const finished = job;
    job->done.store(true, std::memory_order_seq_cst);
    if (waited_for_.load(std::memory_order_seq_cst) == finished) {
      std::lock_guard<std::mutex> wake(mutex_);
      main_wakes_.notify_one();
    }
    lock.lock();
  }
  if (body) free_bodies_.push_back(body);
}

void ParallelRun::search_job(Job& j, const SetCopies& sets, FileBuffer* fb) {
  MessageCapture capture;
  capture.out = j.body;
  capture_messages(&capture);
  open_input(j);
  PatternSet* terminators =
      j.terminators == user_terminators_ && sets.terminators ? sets.terminators : j.terminators;
  search_opened(j, sets.search, terminators, fb, j.body);
  j.body->flush();
  capture_messages(nullptr);
  j.read_failure = capture.read_failure;
}

void ParallelRun::body_full(Stream* stream, void* context) {
  Job& j = *static_cast<Job*>(context);
  ParallelRun& run = *j.run;
  std::unique_lock<std::mutex> lock(run.mutex_);
  for (;;) {
    if (j.head) {
      // The head streams: what it holds goes out now, and so does every
      // later flush of its output.
      run.buffered_ -= j.accounted;
      j.accounted = 0;
      lock.unlock();
      std::string bytes;
      bytes.swap(stream->memory_data());
      write_formatted(j.target, bytes);
      stream->set_memory_limit(1, body_full, &j);
      return;
    }
    const size_t size = stream->memory_data().size();
    run.buffered_ += size - j.accounted;
    j.accounted = size;
    if (run.buffered_ <= run.tuning_.budget || run.stopping_) {
      stream->set_memory_limit(size + run.tuning_.chunk, body_full, &j);
      return;
    }
    // Beyond the bound: wait until this job is the head.
    run.taken_.wait(lock, [&] { return j.head || run.stopping_; });
  }
}

}  // namespace

unsigned search_threads(const Settings& s) {
  if (s.threads) return s.threads;
  if (unsigned forced = forced_threads()) return forced;
  return std::min<unsigned>(processor_count(), kDefaultMaxThreads);
}

void search_scan_files_in_parallel(unsigned threads, const ScanFileSteps& steps) {
  ParallelRun run(threads, steps);
  run.walk();
}

}  // namespace vornik
