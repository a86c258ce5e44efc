/*
 * Pins the exact bytes of a log line, the readings of the two clocks and the behaviour of Writer.
 * Formatting is tested through line() with fixed times, so the text is fully predictable; writing
 * is tested through Writers of the tests' own, whose output can be read back. A line reaches the
 * log file only when init_file came before it, so the order of those calls matters in the file
 * tests.
 */
#include "hub/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace tessary::hub::log {
namespace {

using nlohmann::json;

// Where the decimal point falls decides the layout of a double. 1e15 has 16 digits before the
// point and is written out with ".0"; 1e16 would need 17 and stays "1e16". On the small side
// 0.00001 has four zeros behind the point and is written out, while 0.000001 has five and becomes
// "1e-6".
TEST(LogLine, ByteExactForms) {
  struct Case {
    json data;
    // line() rounds this to whole thousandths: 1234.5678 becomes 1234568 of them and so 1234.568,
    // and 0.0005 is half of one, which std::round takes away from zero to 0.001. NaN and infinity
    // survive the rounding and come out as null.
    double elapsed;
    std::string expected;
  } cases[] = {
      {nullptr, 5.0, R"({"event":"e","src":"hub","t_ms":5.0,"unix_ms":7})"},
      {json::object(), 0.042, R"({"data":{},"event":"e","src":"hub","t_ms":0.042,"unix_ms":7})"},
      {json{{"z", 1}, {"a", json{{"y", true}, {"b", nullptr}}}}, 1234.5678,
       R"({"data":{"a":{"b":null,"y":true},"z":1},"event":"e","src":"hub","t_ms":1234.568,"unix_ms":7})"},
      {json::array({1, "x"}), 0.0005, R"({"data":[1,"x"],"event":"e","src":"hub","t_ms":0.001,"unix_ms":7})"},
      {"text", std::numeric_limits<double>::quiet_NaN(),
       R"({"data":"text","event":"e","src":"hub","t_ms":null,"unix_ms":7})"},
      {nullptr, std::numeric_limits<double>::infinity(), R"({"event":"e","src":"hub","t_ms":null,"unix_ms":7})"},
      // Numbers in the data: the shortest form that reads back to the same value, wherever
      // they are.
      {json{{"small", 1e-7}, {"big", 1e21}}, 1.0, R"({"data":{"big":1e21,"small":1e-7},"event":"e","src":"hub","t_ms":1.0,"unix_ms":7})"},
      {json::array({1e15, 1e16, 1.5e300, -2.5e-300, 0.00001, 0.000001, 0.1 + 0.2, -0.0, 0.0, 123456789.125}), 2.0,
       R"({"data":[1000000000000000.0,1e16,1.5e300,-2.5e-300,0.00001,1e-6,0.30000000000000004,-0.0,0.0,123456789.125],"event":"e","src":"hub","t_ms":2.0,"unix_ms":7})"},
      {json{{"n", {{"max", std::numeric_limits<double>::max()}, {"tiny", std::numeric_limits<double>::denorm_min()},
                   {"nan", std::numeric_limits<double>::quiet_NaN()}}}},
       3.0, R"({"data":{"n":{"max":1.7976931348623157e308,"nan":null,"tiny":5e-324}},"event":"e","src":"hub","t_ms":3.0,"unix_ms":7})"},
      {json{{"i", -3}, {"u", std::numeric_limits<std::uint64_t>::max()}, {"l", std::numeric_limits<std::int64_t>::min()}},
       4.0, R"({"data":{"i":-3,"l":-9223372036854775808,"u":18446744073709551615},"event":"e","src":"hub","t_ms":4.0,"unix_ms":7})"},
      {nullptr, 1e21, R"({"event":"e","src":"hub","t_ms":1e21,"unix_ms":7})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(line("hub", "e", c.data, c.elapsed, 7), c.expected);
  }
}

TEST(LogLine, InvalidUtf8NeverThrows) {
  // The literal is split because a hex escape takes in every hex digit that follows, and "b" is
  // one. The lone 0xFF byte is invalid UTF-8 and comes out as U+FFFD, the bytes EF BF BD.
  const std::string bad = "a\xFF" "b";
  std::string text;
  ASSERT_NO_THROW(text = line("web", bad, json{{"k", bad}}, 1.0, 1));
  EXPECT_EQ(text, "{\"data\":{\"k\":\"a\xEF\xBF\xBD" "b\"},\"event\":\"a\xEF\xBF\xBD" "b\",\"src\":\"web\",\"t_ms\":1.0,\"unix_ms\":1}");
}

// Each reading is bracketed by readings of the system's clocks taken just before and just
// after it, so these hold however the test is scheduled.
TEST(LogClock, ElapsedCountsMillisecondsOfTheMonotonicClockFromOneStartAndWallTimeIsUnixMilliseconds) {
  using namespace std::chrono;
  const auto in_ms = [](steady_clock::duration d) { return duration<double, std::milli>(d).count(); };
  start_clock();
  const auto outer_from = steady_clock::now();
  const double first = elapsed_ms();
  const auto inner_from = steady_clock::now();
  std::this_thread::sleep_for(milliseconds(20));  // a gap in which a wrong unit would show
  start_clock();                                  // a second start changes nothing
  const auto inner_to = steady_clock::now();
  const double second = elapsed_ms();
  const auto outer_to = steady_clock::now();
  EXPECT_GE(first, 0.0);
  // The inner span lies between the two elapsed readings, so they differ by at least that much;
  // the outer span encloses both and is the most they may differ by. The 1e-6 ms allows for
  // rounding in the doubles.
  EXPECT_GE(second - first, in_ms(inner_to - inner_from) - 1e-6);
  EXPECT_LE(second - first, in_ms(outer_to - outer_from) + 1e-6);

  const auto wall_ms = [] {
    return static_cast<std::uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
  };
  const std::uint64_t before = wall_ms();
  const std::uint64_t wall = unix_ms();
  const std::uint64_t after = wall_ms();
  EXPECT_LE(before, wall);
  EXPECT_LE(wall, after);
}

class LogFile : public ::testing::Test {
 protected:
  test_support::TempDir dir;
};

// A file of exactly 10485760 bytes is still appended to; one byte more moves it aside.
TEST_F(LogFile, RotatesOnlyAboveTenMebibytes) {
  for (const auto& [size, rotated] :
       {std::pair<std::uintmax_t, bool>{10'485'760, false}, std::pair<std::uintmax_t, bool>{10'485'761, true}}) {
    SCOPED_TRACE(size);
    test_support::TempDir folder;
    {
      // The inner block closes the stream, so that the full size is in the file when init_file
      // looks at it.
      std::ofstream old(folder.path() / "tessary.log", std::ios::binary);
      old << std::string(size, 'x');
    }
    Writer writer(test_support::null_fd());
    ASSERT_EQ(writer.init_file(folder.path()), folder.path() / "tessary.log");
    writer.write("hub", "after", nullptr);
    const auto current = std::filesystem::file_size(folder.path() / "tessary.log");
    if (rotated) {
      EXPECT_EQ(std::filesystem::file_size(folder.path() / "tessary.old.log"), size);
      EXPECT_LT(current, 200u);
    } else {
      EXPECT_FALSE(std::filesystem::exists(folder.path() / "tessary.old.log"));
      EXPECT_GT(current, size);
    }
  }
}

TEST_F(LogFile, LinesBeforeTheFileStayOutAndASecondFileIsRefused) {
  test_support::Pipe out;
  Writer writer(out.write_fd());
  writer.write("hub", "before", nullptr);
  const auto folder = dir.path() / "a" / "b";
  ASSERT_EQ(writer.init_file(folder), folder / "tessary.log");
  writer.write("hub", "after", json{{"n", 1}});
  // Only the first file is ever installed: this call returns none, and the line written next still
  // goes to the first file.
  EXPECT_EQ(writer.init_file(dir.path() / "other"), std::nullopt);
  writer.write("hub", "last", nullptr);

  const std::string file = test_support::read_file(folder / "tessary.log");
  EXPECT_EQ(file.find("before"), std::string::npos);
  EXPECT_NE(file.find(R"("data":{"n":1},"event":"after")"), std::string::npos);
  EXPECT_NE(file.find(R"("event":"last")"), std::string::npos);
  const std::string stdout_text = out.drain();
  EXPECT_NE(stdout_text.find("before"), std::string::npos);
  EXPECT_NE(stdout_text.find("last"), std::string::npos);
}

TEST_F(LogFile, UncreatableFolderStillWritesToStandardOutput) {
  // A regular file stands where a parent folder is needed, so create_directories fails whatever
  // rights the test runs with.
  std::ofstream(dir.path() / "file") << "x";
  test_support::Pipe out;
  Writer writer(out.write_fd());
  EXPECT_EQ(writer.init_file(dir.path() / "file" / "logs"), std::nullopt);
  writer.write("hub", "still-here", nullptr);
  EXPECT_NE(out.drain().find("still-here"), std::string::npos);
}

TEST_F(LogFile, LinesOfManyThreadsNeverInterleaveAndKeepOneOrder) {
  const auto out_path = dir.path() / "stdout.txt";
  // The Writer does not close the descriptor it is given, so the test closes it once the Writer is
  // gone.
  const int out_fd = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(out_fd, 0);
  {
    Writer writer(out_fd);
    ASSERT_TRUE(writer.init_file(dir.path()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&writer, t] {
        const std::string padding(3000, static_cast<char>('a' + t));
        for (int i = 0; i < 200; ++i) writer.write("hub", "spam", json{{"t", t}, {"i", i}, {"p", padding}});
      });
    }
    for (auto& th : threads) th.join();
  }
  ::close(out_fd);
  const std::string on_stdout = test_support::read_file(out_path);
  const std::string in_file = test_support::read_file(dir.path() / "tessary.log");
  // Equal bytes mean the same order of lines in both, not just the same lines.
  EXPECT_EQ(on_stdout, in_file);
  std::istringstream lines(in_file);
  std::string text;
  std::vector<int> next(8, 0);
  int count = 0;
  while (std::getline(lines, text)) {
    const json parsed = json::parse(text);  // throws on an interleaved line
    const int t = parsed["data"]["t"];
    // The threads may mix in any order, but the lines of each must come as 0, 1, 2 and so on;
    // next[t] holds the number expected from thread t.
    EXPECT_EQ(parsed["data"]["i"], next[t]++);
    ++count;
  }
  EXPECT_EQ(count, 8 * 200);
}

}  // namespace
}  // namespace tessary::hub::log
