// The key decoder: sequences to PC key codes, sequences split across reads, the Escape wait, typed-ahead order.
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace qx::platform {
namespace {

using namespace std::chrono_literals;
using Keys = std::vector<Key>;

const KeyDecoder::TimePoint t0 = KeyDecoder::TimePoint{} + 1h;

Key ch(int c) { return Key::character(static_cast<std::uint8_t>(c)); }
Key ext(std::uint8_t s) { return Key::extended(s); }
using ascii::ctrl;

std::string show(const Keys& keys) {
  std::string out;
  for (const Key& k : keys) out += "(" + std::to_string(k.code) + "," + std::to_string(k.scan) + ")";
  return out;
}

// Everything fed at once, and then the wait run out: what a user typing slowly would get.
Keys decodeAll(std::string_view bytes) {
  KeyDecoder d;
  Keys keys = d.feed(bytes, t0);
  Keys rest = d.expire(t0 + 1s);
  keys.insert(keys.end(), rest.begin(), rest.end());
  EXPECT_FALSE(d.holding());
  return keys;
}

struct Case {
  const char* bytes;
  Key key;
};

TEST(KeyDecoder, SequencesOfTheCommonTerminals) {
  const Case cases[] = {
      // xterm normal and application cursor keys
      {"\x1b[A", ext(scan::Up)}, {"\x1b[B", ext(scan::Down)}, {"\x1b[C", ext(scan::Right)},
      {"\x1b[D", ext(scan::Left)}, {"\x1bOA", ext(scan::Up)}, {"\x1bOB", ext(scan::Down)},
      {"\x1bOC", ext(scan::Right)}, {"\x1bOD", ext(scan::Left)}, {"\x1b[H", ext(scan::Home)},
      {"\x1b[F", ext(scan::End)}, {"\x1bOH", ext(scan::Home)}, {"\x1bOF", ext(scan::End)},
      // VT220 editing keys, and the rxvt / Linux console Home and End
      {"\x1b[1~", ext(scan::Home)}, {"\x1b[2~", ext(scan::Insert)}, {"\x1b[3~", ext(scan::Delete)},
      {"\x1b[4~", ext(scan::End)}, {"\x1b[5~", ext(scan::PageUp)}, {"\x1b[6~", ext(scan::PageDown)},
      {"\x1b[7~", ext(scan::Home)}, {"\x1b[8~", ext(scan::End)},
      // function keys in the VT100, VT220 and Linux console forms
      {"\x1bOP", ext(scan::F1)}, {"\x1bOQ", ext(scan::F2)}, {"\x1bOR", ext(scan::F3)}, {"\x1bOS", ext(scan::F4)},
      {"\x1b[11~", ext(scan::F1)}, {"\x1b[12~", ext(scan::F2)}, {"\x1b[13~", ext(scan::F3)},
      {"\x1b[14~", ext(scan::F4)}, {"\x1b[15~", ext(scan::F5)}, {"\x1b[17~", ext(scan::F6)},
      {"\x1b[18~", ext(scan::F7)}, {"\x1b[19~", ext(scan::F8)}, {"\x1b[20~", ext(scan::F9)},
      {"\x1b[21~", ext(scan::F10)}, {"\x1b[23~", ext(scan::F11)}, {"\x1b[24~", ext(scan::F12)},
      {"\x1b[[A", ext(scan::F1)}, {"\x1b[[B", ext(scan::F2)}, {"\x1b[[C", ext(scan::F3)},
      {"\x1b[[D", ext(scan::F4)}, {"\x1b[[E", ext(scan::F5)},
      // Ctrl with the cursor block, xterm style and rxvt style
      {"\x1b[1;5D", ext(scan::CtrlLeft)}, {"\x1b[1;5C", ext(scan::CtrlRight)}, {"\x1b[1;5H", ext(scan::CtrlHome)},
      {"\x1b[1;5F", ext(scan::CtrlEnd)}, {"\x1b[5;5~", ext(scan::CtrlPageUp)},
      {"\x1b[6;5~", ext(scan::CtrlPageDown)}, {"\x1b[1;5A", ext(scan::CtrlUp)},
      {"\x1b[3;5~", ext(scan::CtrlDelete)}, {"\x1bOd", ext(scan::CtrlLeft)}, {"\x1bOc", ext(scan::CtrlRight)},
      {"\x1b[7^", ext(scan::CtrlHome)}, {"\x1b[8^", ext(scan::CtrlEnd)}, {"\x1b[5^", ext(scan::CtrlPageUp)},
      {"\x1b[6^", ext(scan::CtrlPageDown)}, {"\x1bO5D", ext(scan::CtrlLeft)},
      // Shift changes nothing on the cursor block but moves the function keys; Alt, also as ESC ESC
      {"\x1b[1;2A", ext(scan::Up)}, {"\x1b[a", ext(scan::Up)}, {"\x1b[2$", ext(scan::Insert)},
      {"\x1b[1;2P", ext(scan::ShiftF1)}, {"\x1b[15;5~", ext(scan::CtrlF5)}, {"\x1b[24;3~", ext(scan::AltF12)},
      {"\x1b[1;3A", ext(scan::AltUp)}, {"\x1b\x1b[A", ext(scan::AltUp)}, {"\x1b[1;9B", ext(scan::AltDown)},
      {"\x1b[1;6D", ext(scan::CtrlLeft)}, {"\x1b[Z", ext(scan::ShiftTab)},
      // plain bytes: control keys as the raw terminal gives them, DEL as Backspace, NUL as Ctrl+@
      {"a", ch('a')}, {"\r", ch(ascii::Enter)}, {"\x7f", ch(ascii::Backspace)}, {"\x08", ch(ascii::Backspace)},
      {"\t", ch(ascii::Tab)}, {"\n", ch(ascii::LineFeed)}, {"\x03", ch(ctrl('C'))}, {"\x11", ch(ctrl('Q'))},
      {"\x13", ch(ctrl('S'))}, {"\x1a", ch(ctrl('Z'))}, {"\x1c", ch(ctrl('\\'))}, {"\x1d", ch(ctrl(']'))},
      {"", ext(scan::CtrlAt)},
      // typed letters beyond ASCII become their code page 437 byte
      {"\xc3\xa4", ch(0x84)}, {"\xc3\x9c", ch(0x9a)}, {"\xc3\x9f", ch(0xe1)}, {"\xe2\x96\x88", ch(0xdb)},
      {"\xc2\xa3", ch(0x9c)},
      // the keypad in application mode, and Alt with letters and digits
      {"\x1bOM", ch(ascii::Enter)}, {"\x1bOp", ch('0')}, {"\x1bOk", ch('+')}, {"\x1b" "a", ext(scan::AltA)},
      {"\x1b" "A", ext(scan::AltA)}, {"\x1bx", ext(scan::AltX)}, {"\x1bq", ext(scan::AltQ)},
      {"\x1b" "1", ext(scan::Alt1)}, {"\x1b" "0", ext(scan::Alt0)},
  };
  for (const Case& c : cases) {
    // A NUL byte cannot end a C string literal; its case is written as the empty one.
    std::string bytes = *c.bytes ? c.bytes : std::string("\0", 1);
    EXPECT_EQ(show(decodeAll(bytes)), show({c.key})) << "bytes: " << testing::PrintToString(bytes);
  }
}

TEST(KeyDecoder, UnknownSequencesAndUnmappableCharactersLeaveNothingBehind) {
  const char* noise[] = {
      "\x1b[99~",      "\x1b[1;5X",  "\x1b[<0;10;5M", "\x1b[?1;2c", "\x1b[200~", "\x1b[I",
      "\x1b[2 q",      "\x1b[[Z",       "\xe2\x82\xac",            // euro sign
      "\xe2\x98\xba",                                                             // a smiley is not Ctrl+A
      "\xff",          "\x80",       "\xc0\xaf",      "\xed\xa0\x80",            // a surrogate
  };
  for (const char* n : noise) {
    EXPECT_EQ(show(decodeAll(std::string(n) + "x")), show({ch('x')})) << testing::PrintToString(std::string(n));
  }
}

TEST(KeyDecoder, AnEndlessSequenceIsDroppedWithoutWaitingForIt) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b[" + std::string(100, '1'), t0).empty());
  EXPECT_FALSE(d.holding());
  EXPECT_EQ(show(d.feed("x", t0)), show({ch('x')}));
}

TEST(KeyDecoder, SequencesSplitAcrossReadsGiveOneKey) {
  const Case cases[] = {
      {"\x1b[1;5D", ext(scan::CtrlLeft)}, {"\x1bOP", ext(scan::F1)}, {"\x1b[24~", ext(scan::F12)},
      {"\x1b[[B", ext(scan::F2)}, {"\x1b\x1b[A", ext(scan::AltUp)}, {"\xe2\x96\x88", ch(0xdb)},
      {"\x1b" "a", ext(scan::AltA)},
  };
  for (const Case& c : cases) {
    const std::string bytes = c.bytes;
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      KeyDecoder d;
      EXPECT_TRUE(d.feed(bytes.substr(0, cut), t0).empty()) << bytes << " cut " << cut;
      EXPECT_TRUE(d.expire(t0 + 99ms).empty());
      EXPECT_EQ(show(d.feed(bytes.substr(cut), t0 + 99ms)), show({c.key})) << bytes << " cut " << cut;
      EXPECT_FALSE(d.holding());
    }
    // Byte by byte, each just inside the wait after the one before.
    KeyDecoder d;
    Keys keys;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      Keys got = d.feed(bytes.substr(i, 1), t0 + static_cast<int>(i) * 90ms);
      keys.insert(keys.end(), got.begin(), got.end());
    }
    EXPECT_EQ(show(keys), show({c.key})) << bytes;
  }
}

TEST(KeyDecoder, WhereTheReadsSplitTheInputChangesNothing) {
  // Bytes that make up sequences, characters and their broken forms.
  static const char kBytes[] = "\x1b\x1b\x1b[[O;;12356~^$@ABCDHFPSZadqx\r\x7f\xc3\xa4\xe2\x96\x88\x80\xff";
  const std::string alphabet(kBytes, sizeof kBytes - 1);
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const std::size_t length = 1 + random() % 30;  // shorter than the longest sequence, which is cut off
    for (std::size_t i = 0; i < length; ++i) bytes += alphabet[random() % alphabet.size()];
    const Keys whole = decodeAll(bytes);
    KeyDecoder d;
    Keys split;
    std::size_t at = 0;
    int step = 0;
    while (at < bytes.size()) {
      const std::size_t n = std::min(bytes.size() - at, std::size_t{1} + random() % 4);
      Keys got = d.feed(std::string_view(bytes).substr(at, n), t0 + step++ * 60ms);
      split.insert(split.end(), got.begin(), got.end());
      at += n;
    }
    Keys rest = d.expire(t0 + 1h);
    split.insert(split.end(), rest.begin(), rest.end());
    ASSERT_EQ(show(split), show(whole)) << testing::PrintToString(bytes);
  }
}

TEST(KeyDecoder, EscapeAloneComesWhenTheWaitRunsOut) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("\x1b", t0).empty());
  EXPECT_EQ(d.deadline(), t0 + 100ms);
  EXPECT_TRUE(d.expire(t0 + 99ms).empty());
  EXPECT_EQ(show(d.expire(t0 + 101ms)), show({ch(ascii::Escape)}));
  EXPECT_FALSE(d.holding());
  EXPECT_TRUE(d.expire(t0 + 1s).empty());
}

TEST(KeyDecoder, BytesAfterTheWaitStartANewKey) {
  const struct {
    const char* first;
    const char* second;
    std::chrono::milliseconds gap;
    Keys keys;
  } cases[] = {
      {"\x1b", "[A", 99ms, {ext(scan::Up)}}, {"\x1b", "[A", 101ms, {ch(ascii::Escape), ch('['), ch('A')}},
      {"\x1b", "a", 50ms, {ext(scan::AltA)}}, {"\x1b", "a", 150ms, {ch(ascii::Escape), ch('a')}},
      {"\x1b[", "A", 101ms, {ext(scan::AltLeftBracket), ch('A')}},  // ESC [ alone was Alt+[
      {"\x1b[1;", "5D", 101ms, {ch('5'), ch('D')}},  // the cut-off sequence is dropped, not typed
      {"\x1b\x1b", "x", 101ms, {ch(ascii::Escape), ch(ascii::Escape), ch('x')}},
      {"\xc3", "\xa4", 101ms, {}},  // half a character is dropped, and so is the stray rest
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    Keys keys = d.feed(c.first, t0);
    Keys more = d.feed(c.second, t0 + c.gap);
    keys.insert(keys.end(), more.begin(), more.end());
    EXPECT_EQ(show(keys), show(c.keys)) << testing::PrintToString(std::string(c.first) + c.second);
  }
}

TEST(KeyDecoder, KeysTypedAheadComeInOrder) {
  EXPECT_EQ(show(decodeAll("ab\x1b[A\r\x1b[3~c\xc3\xbc\x7f\x1b\x1b" "x\x1b")),
            show({ch('a'), ch('b'), ext(scan::Up), ch(ascii::Enter), ext(scan::Delete), ch('c'), ch(0x81),
                  ch(ascii::Backspace), ch(ascii::Escape), ext(scan::AltX), ch(ascii::Escape)}));
  // Escape typed just before Enter or Backspace stays two keys rather than an Alt combination.
  EXPECT_EQ(show(decodeAll("\x1b\r\x1b\x7f")),
            show({ch(ascii::Escape), ch(ascii::Enter), ch(ascii::Escape), ch(ascii::Backspace)}));
}

TEST(KeyDecoder, FinishResolvesWhatIsHeld) {
  KeyDecoder d;
  EXPECT_TRUE(d.feed("x\x1b", t0).size() == 1);
  EXPECT_EQ(show(d.finish()), show({ch(ascii::Escape)}));
  EXPECT_TRUE(d.feed("\xc3", t0).empty());
  EXPECT_TRUE(d.finish().empty());
  EXPECT_FALSE(d.holding());
}

}  // namespace
}  // namespace qx::platform
