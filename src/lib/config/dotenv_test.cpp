#include "lib/config/dotenv.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace quorvane {
namespace {

using Map = std::map<std::string, std::string>;

// The environment every case sees: CD is set, EMPTY is set but empty.
std::optional<std::string> FakeEnv(const std::string& name) {
  // A name missing from the map gives nullopt, which makes the parser look at earlier lines; EMPTY
  // gives an empty string, which stops that search.
  static const Map env = {{"CD", "/env"}, {"EMPTY", ""}};
  auto it = env.find(name);
  if (it == env.end()) return std::nullopt;
  return it->second;
}

struct Case {
  std::string text;
  Map want;           // when error is empty
  std::string error;  // the whole message, when the parse must fail
};

// An empty error field means that the parse must succeed. The ASSERT returns from Check, so a
// parse that wrongly succeeds also skips the rest of its table, while a failed EXPECT lets the
// next case run.
void Check(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    auto got = ParseDotenv(c.text, FakeEnv);
    if (c.error.empty()) {
      EXPECT_TRUE(got.err.ok()) << "text: " << c.text << "\nerror: " << got.err.message();
      EXPECT_EQ(got.value, c.want) << "text: " << c.text;
    } else {
      ASSERT_FALSE(got.err.ok()) << "text: " << c.text;
      EXPECT_EQ(got.err.message(), c.error) << "text: " << c.text;
      EXPECT_TRUE(got.value.empty()) << "text: " << c.text;  // all or nothing
    }
  }
}

// The parser first tries `export` as a prefix and then as a key. `export =2` has no key after the
// prefix, so it sets a key named export, and the later of the two lines wins. Lines are trimmed
// before they are split, so `A:` would fail even with trailing spaces: the white space a colon
// needs is gone by then.
TEST(Dotenv, LineForms) {
  Check({
      {"", {}, ""},
      {"# only a comment\n\n   \n\t# indented comment\n", {}, ""},
      {"debug=true", {{"debug", "true"}}, ""},
      {"SITES_DIRECTORY=", {{"SITES_DIRECTORY", ""}}, ""},
      {"  A = b  ", {{"A", "b"}}, ""},
      {"A =b\nB=\tc d \t", {{"A", "b"}, {"B", "c d"}}, ""},
      {"a.b_C9=1", {{"a.b_C9", "1"}}, ""},
      {"export SKIP_CPU=true", {{"SKIP_CPU", "true"}}, ""},
      {"export \t A=1", {{"A", "1"}}, ""},
      {"export=1\nexport =2", {{"export", "2"}}, ""},
      {"SKIP_CPU: true", {{"SKIP_CPU", "true"}}, ""},
      {"A:\t b", {{"A", "b"}}, ""},
      {"DEBUG=true\nDEBUG=false", {{"DEBUG", "false"}}, ""},
      {"DEBUG=true\ndebug=false", {{"DEBUG", "true"}, {"debug", "false"}}, ""},
      {"SKIP_CPU:true", {}, "line `SKIP_CPU:true` doesn't match format"},
      {"A :b", {}, "line `A :b` doesn't match format"},
      {"A:", {}, "line `A:` doesn't match format"},
      {"A-B=1", {}, "line `A-B=1` doesn't match format"},
      {"=1", {}, "line `=1` doesn't match format"},
      {"A", {}, "line `A` doesn't match format"},
      {"A=1\nB=2\nNOT A LINE\nC=3", {}, "line `NOT A LINE` doesn't match format"},
      {"  NOT A LINE  ", {}, "line `NOT A LINE` doesn't match format"},
  });
}

// The message depends on the text after the first space of a faulty line that starts with
// `export`. If all of that text is a key set earlier, the format message is given, else the unset
// one. That is why `A B` counts as unset though A is set, and why `exporter x` gets this message
// too.
TEST(Dotenv, UnsetVariableMessage) {
  Check({
      {"export A", {}, "line `export A` has an unset variable"},
      {"A=1\nexport A", {}, "line `export A` doesn't match format"},
      {"a=1\nexport A", {}, "line `export A` has an unset variable"},  // exact key only
      {"A=1\nexport A B", {}, "line `export A B` has an unset variable"},
      {"exporter x", {}, "line `exporter x` has an unset variable"},
      {"exportA", {}, "line `exportA` doesn't match format"},  // no space
  });
}

// In `"a"b` the second quote is followed by more than a comment, so the text is kept with its
// quotes. `'a"` differs: no second single quote follows, so the value is taken to run on, and the
// input ends before it closes.
TEST(Dotenv, UnquotedValuesAndComments) {
  Check({
      {"S=/srv/sites # comment", {{"S", "/srv/sites"}}, ""},
      {"S=/srv/a#b", {{"S", "/srv/a"}}, ""},
      {"S=#all comment", {{"S", ""}}, ""},
      {"S=a\\nb\\\\c", {{"S", "a\\nb\\\\c"}}, ""},  // backslashes stay
      {"S=a\"b'c", {{"S", "a\"b'c"}}, ""},
      // Quotes count only when they enclose the whole value.
      {"S=\"a\"b", {{"S", "\"a\"b"}}, ""},
      {"S=\"a\" x", {{"S", "\"a\" x"}}, ""},
      {"S=a\"", {{"S", "a\""}}, ""},
      {"S='a\"", {}, "missing quotes"},
  });
}

// The closing quote is the first unescaped one with only white space or a comment after it, so
// quotes inside a trailing comment don't extend the value. For `a\\nb` in double quotes, the
// second backslash and the n become a line feed first; the remaining backslash then escapes that
// line feed and disappears.
TEST(Dotenv, QuotedValues) {
  Check({
      {"S=\"/srv/a#b\"", {{"S", "/srv/a#b"}}, ""},
      {"S=\"a\" # comment \"x\"", {{"S", "a"}}, ""},
      {"S=\"a\"# comment", {{"S", "a"}}, ""},
      {"S=\"\"\nT=''", {{"S", ""}, {"T", ""}}, ""},
      {"DEBUG=\" true\"", {{"DEBUG", " true"}}, ""},
      {"S='/srv/ab$CD/'", {{"S", "/srv/ab$CD/"}}, ""},
      {"S='a\\nb\\'c'", {{"S", "a\\nb\\'c"}}, ""},  // single quotes: literal
      {"S=\"a\\nb\\rc\"", {{"S", "a\nb\rc"}}, ""},
      {"S=\"a\\\"b\"", {{"S", "a\"b"}}, ""},
      {"S=\"a\\\\b\\q\"", {{"S", "a\\bq"}}, ""},
      // \n is replaced before other escapes, so an escaped backslash
      // followed by n still gives a line feed.
      {"S=\"a\\\\nb\"", {{"S", "a\nb"}}, ""},
      {"S=\"a\\\" # b\"", {{"S", "a\" # b"}}, ""},
  });
}

// References are resolved when their line is read, so B keeps 1 after A changes to 2, and C
// becomes 21. Names in references take only capitals, digits and underscores: `${x}` stays as text
// although x is a key, and `${X.` ends the name at the dot, giving `1.`.
TEST(Dotenv, Expansion) {
  Check({
      {"S=/srv/ab$CD/", {{"S", "/srv/ab/env/"}}, ""},
      {"S=\"/srv/ab${CD}/\"", {{"S", "/srv/ab/env/"}}, ""},
      {"CD=/file\nS=$CD", {{"CD", "/file"}, {"S", "/env"}}, ""},     // environment first
      {"EMPTY=x\nS=a${EMPTY}b", {{"EMPTY", "x"}, {"S", "ab"}}, ""},  // even when empty
      {"X=1\nY=${X}2", {{"X", "1"}, {"Y", "12"}}, ""},
      {"Y=${X}2\nX=1", {{"X", "1"}, {"Y", "2"}}, ""},  // only earlier lines
      {"x=1\nY=${x}$X", {{"x", "1"}, {"Y", "${x}"}}, ""},
      {"X=1\nY=$X}2\nZ=${X.", {{"X", "1"}, {"Y", "12"}, {"Z", "1."}}, ""},
      {"S=$home/$/a$\nT=${}", {{"S", "$home/$/a$"}, {"T", "${}"}}, ""},
      {"S=/srv/ab\\$CD/", {{"S", "/srv/ab$CD/"}}, ""},
      {"S=\"/srv/ab\\$CD/\"", {{"S", "/srv/ab$CD/"}}, ""},
      {"S=\\$\\\\$CD", {{"S", "$\\$CD"}}, ""},  // a backslash right before $ escapes it
      {"A=1\nB=$A\nA=2\nC=$A$B", {{"A", "2"}, {"B", "1"}, {"C", "21"}}, ""},
  });
}

// Only the first line of such a value is trimmed; the following ones are appended as they stand,
// so their indentation and trailing spaces survive. They are joined with a line feed whatever line
// end the file used. Only a quote of the opening kind closes the value, and an unclosed one
// swallows all later lines before the parse fails.
TEST(Dotenv, MultiLineValues) {
  Check({
      {"A=\"line1\nline2\"\nB=2", {{"A", "line1\nline2"}, {"B", "2"}}, ""},
      {"A=\"x\n  y # not a comment  \n  z\"  # comment",
       {{"A", "x\n  y # not a comment  \n  z"}},
       ""},
      {"A='x\n$CD\n'", {{"A", "x\n$CD\n"}}, ""},
      {"A=\"a\\\"\nb\"", {{"A", "a\"\nb"}}, ""},  // escaped quote does not close
      {"A=\"x\r\ny\"\r\nB=1", {{"A", "x\ny"}, {"B", "1"}}, ""},
      {"A=\"x\ry\"", {{"A", "x\ny"}}, ""},
      {"A=\"", {}, "missing quotes"},
      {"B=1\nA=\"x\nB=2\n", {}, "missing quotes"},
      {"A='x\nB=\"y\"", {}, "missing quotes"},
  });
}

TEST(Dotenv, EncodingAndLineEnds) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes of the UTF-16 texts; without it the string would end at the
  // first one. Literals are cut in two where a following hex or octal digit would otherwise join
  // the escape before it. LF followed by CR counts as two line ends, and the empty line between
  // them is skipped.
  Check({
      {"\xEF\xBB\xBF"
       "A=1",
       {{"A", "1"}},
       ""},
      {"\xFF\xFE"
       "A\0=\0\xE9\0\n\0B\0=\0\x3D\xD8\x00\xDE"s,
       {{"A", "\xC3\xA9"}, {"B", "\xF0\x9F\x98\x80"}},
       ""},
      {"\xFE\xFF"
       "\0A\0=\0"
       "1"s,
       {{"A", "1"}},
       ""},
      {"\xFF\xFE"
       "A\0=\0\x00\xD8"s,
       {{"A", "\xEF\xBF\xBD"}},
       ""},  // lone surrogate
      {"A=1\rB=2\r\nC=3\n\rD=4", {{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}, ""},
      {"A=1\xEF\xBB\xBF", {{"A", "1\xEF\xBB\xBF"}}, ""},  // a mark inside is text
  });
}

// The limit itself is allowed: `A=` and 65,533 characters make 65,535 bytes, and the CR LF is not
// counted. One more byte fails. All lines are measured before the first is parsed, so a line
// inside a quoted value is held to the same limit.
TEST(Dotenv, LineLengthLimit) {
  std::string longest = "A=" + std::string(65533, 'x');  // 65,535 bytes
  Check({
      {longest + "\r\nB=1", {{"A", std::string(65533, 'x')}, {"B", "1"}}, ""},
      {"B=1\n" + longest + "x", {}, "line 2 is too long (more than 65535 bytes)"},
      {"A=\"\n" + std::string(65536, ' ') + "\n\"",
       {},
       "line 2 is too long (more than 65535 bytes)"},
  });
}

// A value names earlier keys, so a few short lines could ask for any
// amount of memory: each value, and all of them together, are bounded,
// and past a bound the file is faulty like any other.
TEST(Dotenv, ExpansionBounds) {
  std::string doubling = "A=xxxxxxxxxxxxxxxx\n";
  for (int i = 0; i < 14; ++i) doubling += "A=$A$A$A$A\n";
  const std::string half(32768, 'x');
  // Seventeen values of 62,000 bytes each: more than 1 MiB in all.
  std::string many = "A=" + std::string(62000, 'x') + "\n";
  for (int i = 0; i < 16; ++i) many += "B" + std::to_string(i) + "=$A\n";
  Check({
      {doubling, {}, "line `A=$A$A$A$A` makes a value longer than 65535 bytes"},
      {"A=" + half + "\nB=$A${A}", {}, "line `B=$A${A}` makes a value longer than 65535 bytes"},
      {"A=" + half + "\nB=\"$A${A}\"",
       {},
       "line `B=\"$A${A}\"` makes a value longer than 65535 bytes"},
      {"A=" + half + "\nB=${A}" + std::string(32767, 'y'),
       {{"A", half}, {"B", half + std::string(32767, 'y')}},
       ""},
      {many, {}, "line `B15=$A` makes the values longer than 1048576 bytes in all"},
      // The mask holds here too.
      {"A=" + half + "\nAGENT_TOKEN=$A$A",
       {},
       "line `AGENT_TOKEN***` makes a value longer than 65535 bytes"},
  });
}

// A faulty line that mentions the agent token's or the database password's
// name anywhere, in any letter case, is quoted with everything after that
// name masked, whatever shape the line has; other faulty lines are quoted
// as they stand.
TEST(Dotenv, SecretsMaskedInErrors) {
  // The cut comes right after the name, even in the middle of a word: in `OLD_AGENT_TOKENs3cret x`
  // the name starts at offset 4 and has 11 characters, so 15 are kept. The byte-order mark on a
  // second line is not dropped, so it makes that line faulty.
  Check({
      {"DB_PASSWORD s3cret", {}, "line `DB_PASSWORD***` doesn't match format"},
      {"agent_token:s3cret", {}, "line `agent_token***` doesn't match format"},
      {"AGENT_TOKEN :  s3cret", {}, "line `AGENT_TOKEN***` doesn't match format"},
      {"Export AGENT_TOKEN=s3cret", {}, "line `Export AGENT_TOKEN***` doesn't match format"},
      {"\"AGENT_TOKEN\"=s3cret", {}, "line `\"AGENT_TOKEN***` doesn't match format"},
      {"declare -x DB_PASSWORD=s3cret",
       {},
       "line `declare -x DB_PASSWORD***` doesn't match format"},
      {"A=1\n\xEF\xBB\xBF"
       "AGENT_TOKEN=s3cret",
       {},
       "line `\xEF\xBB\xBF"
       "AGENT_TOKEN***` doesn't match format"},
      {"\xC2\xA0"
       "Db_Password=s3cret",
       {},
       "line `\xC2\xA0"
       "Db_Password***` doesn't match format"},
      {"OLD_AGENT_TOKENs3cret x", {}, "line `OLD_AGENT_TOKEN***` doesn't match format"},
      {"X Y AGENT_TOKEN=s3cret", {}, "line `X Y AGENT_TOKEN***` doesn't match format"},
      // The first mention counts, whichever name it is.
      {"db_password agent_token s3cret", {}, "line `db_password***` doesn't match format"},
      // Both messages mask.
      {"export DB_PASSWORD s3cret", {}, "line `export DB_PASSWORD***` has an unset variable"},
      {"export AGENT_TOKEN", {}, "line `export AGENT_TOKEN` has an unset variable"},
      // Nothing after the name: nothing to hide.
      {"DB_PASSWORD", {}, "line `DB_PASSWORD` doesn't match format"},
      {"DB_USERNAME root", {}, "line `DB_USERNAME root` doesn't match format"},
      {"AGENT TOKEN s3cret", {}, "line `AGENT TOKEN s3cret` doesn't match format"},
  });
}

// The two results must differ because an empty environment value overrides an earlier line of the
// file, while an unset one does not.
TEST(Dotenv, ProcessEnvSeesEmptyValues) {
  ASSERT_EQ(setenv("QUORVANE_DOTENV_TEST_EMPTY", "", 1), 0);
  EXPECT_EQ(ProcessEnv("QUORVANE_DOTENV_TEST_EMPTY"), std::optional<std::string>(""));
  unsetenv("QUORVANE_DOTENV_TEST_EMPTY");
  EXPECT_EQ(ProcessEnv("QUORVANE_DOTENV_TEST_EMPTY"), std::nullopt);
}

}  // namespace
}  // namespace quorvane
