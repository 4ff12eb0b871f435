// Game output and process ends: line cutting, masking, UTF-8 repair, long lines, exit codes,
// kills and the launcher's own exit.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

#include "launch/game.hpp"
#include "launch/utf8.hpp"
#include "support/files.hpp"
#include "support/test_app.hpp"

using namespace qv;
using namespace qvtest;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::vector<std::string>& chunks, const std::string& token = "") {
  std::vector<std::string> out;
  LineAssembler lines(token, [&](const std::string& l) { out.push_back(l); });
  for (const auto& c : chunks) lines.feed(c);
  lines.finish();
  return out;
}

TEST(GameOutput, CutsLinesAtLineFeeds) {
  EXPECT_EQ(lines_of({"a\r\nb\n\nc"}), (std::vector<std::string>{"a", "b", "", "c"}));
  EXPECT_EQ(lines_of({"a\rb\n", "c\r"}), (std::vector<std::string>{"a\rb", "c\r"}));
  EXPECT_EQ(lines_of({"one\r", "\ntw", "o\n"}), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(lines_of({"x\n"}), (std::vector<std::string>{"x"}));
  EXPECT_EQ(lines_of({}), (std::vector<std::string>{}));
}

TEST(GameOutput, MasksTokensLongerThanEightBytes) {
  EXPECT_EQ(mask_access_token("a 123456789 b 123456789", "123456789"), "a ******** b ********");
  EXPECT_EQ(mask_access_token("a 12345678 b", "12345678"), "a 12345678 b");
  EXPECT_EQ(mask_access_token("aaaaaaaaaaa", "aaaaaaaaa"), "********aa");
  // A token split across reads is still masked.
  EXPECT_EQ(lines_of({"tok=1234", "56789!\n"}, "123456789"), (std::vector<std::string>{"tok=********!"}));
}

TEST(GameOutput, InvalidUtf8BecomesOneReplacementPerSequence) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases{
      {"ok \xC3\xA9", "ok \xC3\xA9"},
      {"\xFF", r},
      {"\xE2\x82", r},  // a cut three-byte sequence is one
      {"\xE2\x82x", r + "x"},
      {"\xF0\x9F\x98", r},
      {"\xC0\xAF", r + r},          // overlong starts are two
      {"\xED\xA0\x80", r + r + r},  // surrogates
      {"\x80\x80", r + r},
      {"\xF4\x90\x80\x80", r + r + r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_utf8(c.in), c.out) << c.in;
}

TEST(GameOutput, LongLinesGoOutInWholeCharacterPieces) {
  std::string euro = "\xE2\x82\xAC";
  std::string line;
  while (line.size() < 3 * kMaxLogLine) line += euro;
  std::string token = "SECRET-TOKEN-VALUE";
  std::string text = "x" + line + token + line + "\n";
  std::vector<std::string> chunks;
  for (std::size_t i = 0; i < text.size(); i += 8192) chunks.push_back(text.substr(i, 8192));
  auto out = lines_of(chunks, token);
  ASSERT_GT(out.size(), 1u);
  std::string joined;
  for (const auto& piece : out) {
    EXPECT_LE(piece.size(), kMaxLogLine);
    EXPECT_EQ(sanitize_utf8(piece), piece);
    joined += piece;
  }
  EXPECT_EQ(joined, "x" + line + "********" + line);
}

// Feeds the bytes in reads of 8 KiB as one line and checks what comes out as it comes: every
// piece at most kMaxLogLine bytes, together exactly the repaired text, and the bytes held
// between reads bounded whatever the input.
void expect_bounded_pieces(const std::string& input, const std::string& what) {
  const std::string want = sanitize_utf8(input);
  std::size_t at = 0, pieces = 0, largest = 0, held = 0;
  bool same = true;
  LineAssembler lines("", [&](const std::string& piece) {
    ++pieces;
    largest = std::max(largest, piece.size());
    same = same && at + piece.size() <= want.size() && want.compare(at, piece.size(), piece) == 0;
    at += piece.size();
  });
  for (std::size_t i = 0; i < input.size(); i += 8192) {
    lines.feed(std::string_view(input).substr(i, 8192));
    held = std::max(held, lines.held());
  }
  lines.finish();
  EXPECT_LE(held, lines.held_limit()) << what;
  EXPECT_LE(largest, kMaxLogLine) << what;
  EXPECT_GT(pieces, input.size() / (lines.held_limit() + 8192)) << what;
  EXPECT_TRUE(same) << what;
  EXPECT_EQ(at, want.size()) << what;
}

TEST(GameOutput, ALineOfAnyBytesGoesOutInBoundedPiecesWhileItComes) {
  // A mod printing binary data: a long run of continuation bytes holds no character to cut
  // before, yet must go out piece by piece and not be held whole.
  expect_bounded_pieces(std::string(16 << 20, '\x80'), "continuation bytes");
  std::string mixed;
  while (mixed.size() < (2 << 20)) mixed += "\xF0\x9F\x98\x80\x80\x80\x80\xE2\x82\xAC\xBF";
  expect_bounded_pieces(mixed, "whole characters among stray continuation bytes");
  std::mt19937 random(26);
  std::string noise(4 << 20, '\0');
  for (auto& c : noise) {
    c = static_cast<char>(random() & 0xFF);
    if (c == '\n') c = ' ';
  }
  expect_bounded_pieces(noise, "random bytes");
}

TEST(GameOutput, ATokenOverSeveralLinesIsMaskedOnEachLine) {
  // A game that prints a token holding a line break prints it over two lines.
  struct Case {
    std::string token;
    std::vector<std::string> chunks;
  };
  const std::vector<Case> cases{
      {"first-half-1234\nsecond-half-5678", {"a first-half-1234\nsecond-half-5678 b\n"}},
      {"first-half-1234\r\nsecond-half-5678", {"a first-half-1234\r\nsecond-half-5678 b\n"}},
      {"first-half-1234\nsecond-half-5678", {"a first-ha", "lf-1234\nsecond", "-half-5678 b\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lines_of(c.chunks, c.token), (std::vector<std::string>{"a ********", "******** b"})) << c.token;
  }
  // Where the token is whole it is masked whole.
  EXPECT_EQ(lines_of({"x first-half-1234\rsecond-half-5678\n"}, "first-half-1234\rsecond-half-5678"),
            (std::vector<std::string>{"x ********"}));
}

// A Runtime over a recording shell, with the launch's state registered.
struct Rt {
  Rt() { rt.states.manage(launch); }
  ~Rt() { rt.tasks.stop_all(std::chrono::seconds(5)); }
  RecordingShell shell;
  Runtime rt{shell, Endpoints{}, {"quorvane"}};
  std::shared_ptr<LaunchState> launch = std::make_shared<LaunchState>();
};

// Starts a shell script as a watched game and returns its kill channel.
std::shared_ptr<KillChannel> start_script(Rt& r, const fs::path& dir, const std::string& script, bool show_again) {
  put(dir / "game.sh", script);
  auto child = spawn_child(ChildCommand{"/bin/sh", {(dir / "game.sh").string()}, dir, true});
  EXPECT_TRUE(child);
  auto kill = std::make_shared<KillChannel>();
  r.launch->running_games.lock()->emplace("p", make_kill_sender(kill));
  r.launch->current_game.set(CurrentGame{"p", "P", "1.21.4", 1});
  auto output = std::make_shared<OutputWatch>(child->out_fd, child->err_fd);
  for (int fd : {child->out_fd, child->err_fd})
    r.rt.tasks.spawn("out", [&r, fd](std::stop_token s) { game_output_reader(r.rt, "p", "", fd, s); });
  WatchedGame game{"p", child->pid, kill, show_again, output};
  r.rt.tasks.spawn("game:p", [&r, game](std::stop_token s) { game_exit_waiter(r.rt, game, s); });
  return kill;
}

bool wait_for_file(const fs::path& p) {
  for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return fs::exists(p);
}

// The process has ended (a zombie not yet reaped) or is gone.
bool has_ended(pid_t pid) {
  std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

bool wait_until_ended(pid_t pid) {
  for (int i = 0; i < 1000 && !has_ended(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return has_ended(pid);
}

TEST(GameProcess, ExitCodesAndDeathBySignal) {
  struct Case {
    std::string script;
    int code;
  };
  const std::vector<Case> cases{{"echo out; echo err >&2; exit 0\n", 0}, {"exit 7\n", 7}, {"kill -11 $$\n", 139}};
  for (const auto& c : cases) {
    TempDir tmp;
    Rt r;
    start_script(r, tmp.path(), c.script, false);
    ASSERT_TRUE(r.shell.wait_for_event("game-state"));
    auto state = r.shell.events_named("game-state").at(0);
    EXPECT_EQ(state.dump(), Json({{"profileId", "p"}, {"running", false}, {"exitCode", c.code}}).dump());
    EXPECT_TRUE(r.launch->running_games.lock()->empty());
    EXPECT_FALSE(r.launch->current_game.copy().has_value());
    EXPECT_TRUE(r.shell.actions().empty());
  }
}

TEST(GameProcess, KillEndsTheGameAndTheChildHoldingItsOutputWithCodeOneAndShowsTheWindow) {
  TempDir tmp;
  Rt r;
  // The child of the game holds its output and ends with it: the kill reaches it through the
  // process group once the first process has gone.
  start_script(r, tmp.path(), "sleep 300 & echo $! > child.pid; touch ready; wait\n", true);
  ASSERT_TRUE(wait_for_file(tmp.path() / "ready"));
  ASSERT_TRUE(game_kill(*r.launch, "p"));
  auto again = game_kill(*r.launch, "p");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().display(), "The game is not running.");
  ASSERT_TRUE(r.shell.wait_for_event("game-state"));
  EXPECT_EQ(r.shell.events_named("game-state").at(0)["exitCode"], 1);
  // Gone, or a zombie that whoever inherited it has not reaped yet.
  EXPECT_TRUE(wait_until_ended(std::stoi(slurp(tmp.path() / "child.pid"))));
  // The window is shown after the event, at the waiter's end.
  r.rt.tasks.wait_idle();
  ASSERT_EQ(r.shell.actions().size(), 1u);
  EXPECT_EQ(r.shell.actions()[0].action, "show");
}

TEST(GameProcess, AGameRunsWhileAProcessHoldsItsOutput) {
  // The game's first process starts another that keeps one or both of its streams and goes
  // on writing, then exits.
  struct Case {
    std::string kept, redirect, late;
  };
  const std::vector<Case> cases{
      {"both streams", "", "echo late line"},
      {"standard output", "2>/dev/null", "echo late line"},
      {"standard error", ">/dev/null", "echo late line >&2"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    Rt r;
    start_script(r, tmp.path(),
                 "(while [ ! -e go ]; do sleep 0.02; done; " + c.late + "; touch done) " + c.redirect + " &\n" +
                     "echo $$ > first.pid; touch ready; exit 5\n",
                 false);
    ASSERT_TRUE(wait_for_file(tmp.path() / "ready")) << c.kept;
    ASSERT_TRUE(wait_until_ended(std::stoi(slurp(tmp.path() / "first.pid")))) << c.kept;
    // Still running: a second launch is refused and the page has no end.
    EXPECT_TRUE(r.launch->is_running("p")) << c.kept;
    EXPECT_TRUE(r.shell.events_named("game-state").empty()) << c.kept;

    put(tmp.path() / "go", "");
    ASSERT_TRUE(r.shell.wait_for_event("game-state")) << c.kept;
    // The end comes after the last process holding the output, with the first one's exit code.
    EXPECT_TRUE(fs::exists(tmp.path() / "done")) << c.kept;
    EXPECT_EQ(r.shell.events_named("game-state").at(0)["exitCode"], 5) << c.kept;
    EXPECT_FALSE(r.launch->is_running("p")) << c.kept;
    r.rt.tasks.wait_idle();
    bool late = false;
    for (const auto& e : r.shell.events_named("game-log")) late = late || e["line"] == "late line";
    EXPECT_TRUE(late) << c.kept;
  }
}

// Ends a process the test started, whatever the test's outcome.
struct KillAtEnd {
  pid_t pid = -1;
  ~KillAtEnd() {
    if (pid > 0) ::kill(pid, SIGKILL);
  }
};

TEST(GameProcess, AProgramTheGameStartedThatDoesNotHoldItsOutputOutlivesTheGame) {
  // A browser opened from a link: it stays in the game's process group but writes elsewhere.
  // It tells when it runs with the streams it keeps, before the game may be stopped.
  const std::string own_output = "sh -c 'touch own; exec sleep 300' </dev/null >/dev/null 2>&1 &\n";
  struct Case {
    std::string what, start, game;
    bool stop;
    int code;
  };
  const std::vector<Case> cases{
      {"output of its own, the game exits", own_output, "exit 3\n", false, 3},
      {"output of its own, the game is stopped", own_output, "exec sleep 300\n", true, 1},
      // Outside the group it holds the output, yet a stop must end the game all the same.
      {"the game's output in a session of its own, the game is stopped", "setsid sh -c 'touch own; exec sleep 300' &\n",
       "exec sleep 300\n", true, 1},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    KillAtEnd other;
    Rt r;
    start_script(r, tmp.path(), c.start + "echo $! > other.pid; touch ready\n" + c.game, false);
    ASSERT_TRUE(wait_for_file(tmp.path() / "ready")) << c.what;
    other.pid = std::stoi(slurp(tmp.path() / "other.pid"));
    ASSERT_TRUE(wait_for_file(tmp.path() / "own")) << c.what;
    if (c.stop) {
      ASSERT_TRUE(game_kill(*r.launch, "p")) << c.what;
    }
    ASSERT_TRUE(r.shell.wait_for_event("game-state")) << c.what;
    EXPECT_FALSE(has_ended(other.pid)) << c.what;
    EXPECT_EQ(r.shell.events_named("game-state").at(0).dump(),
              Json({{"profileId", "p"}, {"running", false}, {"exitCode", c.code}}).dump())
        << c.what;
    EXPECT_FALSE(r.launch->is_running("p")) << c.what;
    EXPECT_FALSE(r.launch->current_game.copy().has_value()) << c.what;
    r.rt.tasks.stop_all(std::chrono::seconds(5));
    EXPECT_FALSE(has_ended(other.pid)) << c.what;
  }
}

TEST(GameProcess, KillAfterTheFirstProcessEndedEndsTheRestOfTheGroup) {
  TempDir tmp;
  Rt r;
  start_script(r, tmp.path(), "sleep 300 & echo $! > child.pid; echo $$ > first.pid; touch ready; exit 0\n", false);
  ASSERT_TRUE(wait_for_file(tmp.path() / "ready"));
  ASSERT_TRUE(wait_until_ended(std::stoi(slurp(tmp.path() / "first.pid"))));
  pid_t child = std::stoi(slurp(tmp.path() / "child.pid"));
  EXPECT_FALSE(has_ended(child));
  ASSERT_TRUE(game_kill(*r.launch, "p"));
  ASSERT_TRUE(r.shell.wait_for_event("game-state"));
  EXPECT_EQ(r.shell.events_named("game-state").at(0)["exitCode"], 1);
  EXPECT_TRUE(has_ended(child));
}

TEST(GameProcess, DroppingTheSenderAlsoEndsTheGame) {
  TempDir tmp;
  Rt r;
  start_script(r, tmp.path(), "touch ready; exec sleep 300\n", false);
  ASSERT_TRUE(wait_for_file(tmp.path() / "ready"));
  r.launch->running_games.lock()->clear();
  ASSERT_TRUE(r.shell.wait_for_event("game-state"));
  EXPECT_EQ(r.shell.events_named("game-state").at(0)["exitCode"], 1);
}

TEST(GameProcess, AStopWithoutAWatcherEndsTheFirstProcessThenWhatIsLeftOfItsGroup) {
  TempDir tmp;
  put(tmp.path() / "game.sh",
      "sleep 300 </dev/null >/dev/null 2>&1 &\necho $! > other.pid; touch ready\nexec sleep 300\n");
  auto child = spawn_child(ChildCommand{"/bin/sh", {(tmp.path() / "game.sh").string()}, tmp.path(), false});
  ASSERT_TRUE(child);
  KillAtEnd first{child->pid};
  ASSERT_TRUE(wait_for_file(tmp.path() / "ready"));
  KillAtEnd other{std::stoi(slurp(tmp.path() / "other.pid"))};
  KillSender stop = make_unwatched_kill_sender(child->pid);

  // While the game's own process runs, only it ends.
  stop();
  ASSERT_TRUE(wait_until_ended(child->pid));
  EXPECT_FALSE(has_ended(other.pid));
  // Once it has ended (unreaped, as nobody watches it), the rest of its group does.
  stop();
  EXPECT_TRUE(wait_until_ended(other.pid));

  int status = 0;
  ASSERT_EQ(::waitpid(child->pid, &status, 0), child->pid);
  first.pid = -1;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(GameProcess, TheOutputIsReleasedWhenTheLastWriteEndClosesThoughBytesRemainUnread) {
  int out[2], err[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
  OutputWatch watch(out[0], err[0]);
  // The reader of standard error is done early; the watch has its own copy.
  ::close(err[0]);
  int child_copy = ::dup(out[1]);  // a child that inherited standard output
  ASSERT_EQ(::write(out[1], "unread", 6), 6);
  ::close(out[1]);
  EXPECT_TRUE(watch.held());
  ::close(err[1]);
  EXPECT_TRUE(watch.held());
  WakeFd wake;
  wake.signal();
  const int wake_fds[] = {wake.fd()};
  EXPECT_FALSE(watch.wait_released(wake_fds, -1));

  ::close(child_copy);
  EXPECT_FALSE(watch.held());
  EXPECT_TRUE(watch.wait_released(wake_fds, -1));
  // The bytes are still there for the reader.
  char buf[16];
  EXPECT_EQ(::read(out[0], buf, sizeof buf), 6);
  ::close(out[0]);
}

TEST(GameProcess, StartFailureNamesTheSystemError) {
  TempDir tmp;
  put(tmp.path() / "java", "not a program");
  auto child = spawn_child(ChildCommand{tmp.path() / "java", {}, tmp.path(), true});
  ASSERT_FALSE(child);
  EXPECT_EQ(java_start_error(child.error()).display(), "Java could not be started: " + os_error_text(EACCES));
}

TEST(GameProcess, DelayedExitAsksTheShellForCodeZero) {
  Rt r;
  r.rt.tasks.spawn("exit", [&r](std::stop_token s) { delayed_launcher_exit(r.rt, std::chrono::milliseconds(50), s); });
  r.rt.tasks.wait_idle();
  EXPECT_EQ(r.shell.exit_code(), 0);
}

}  // namespace
