// Commands, reply evaluation, the reset confirmation rule, the write time
// limit and Windows-1252 decoding.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "device/commands.h"
#include "device/cp1252.h"
#include "device/line_settings.h"
#include "device/reset_confirmation.h"
#include "platform/serial/com_name.h"
#include "tests/support/utf8.h"

namespace battery::device {
namespace {

using namespace std::string_literals;

// The address goes in as given: it is neither padded, trimmed nor checked, so "5" stays one digit
// and an empty address still yields a complete command ending in CR. The case with NUL and 0xFF
// uses std::string literals because a plain C string would stop at the NUL.
TEST(Commands, InsertTheAddressUnchanged) {
  const struct {
    std::string address;
    std::string read;
    std::string reset;
  } cases[] = {
      {"00", "DRC,00\r", "SRC0000:00:00:00,00\r"},    {"31", "DRC,31\r", "SRC0000:00:00:00,31\r"},
      {"5", "DRC,5\r", "SRC0000:00:00:00,5\r"},       {"", "DRC,\r", "SRC0000:00:00:00,\r"},
      {" 7x", "DRC, 7x\r", "SRC0000:00:00:00, 7x\r"}, {"\0\xff"s, "DRC,\0\xff\r"s, "SRC0000:00:00:00,\0\xff\r"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(readCommand(c.address), c.read) << c.address;
    EXPECT_EQ(resetCommand(c.address), c.reset) << c.address;
  }
  // Four characters of "DRC,", two address digits and the CR make 7. The reset command has 17
  // characters before its address, which makes 20. The write time limit test below uses the same
  // two lengths.
  EXPECT_EQ(readCommand("00").size(), 7u);
  EXPECT_EQ(resetCommand("00").size(), 20u);
}

// Display fields are cut by position alone: four characters from index 4 for the days, eight from
// index 9 for the time, and the character at index 8 is dropped whatever it is. So
// "DRC:120000:00:00" shows "1200" and "0:00:00". A short reply gives shorter or empty fields, not
// an error. The marker is independent of these fields: it is "0000" anywhere in the reply, even in
// front of the day count or behind the time.
TEST(Replies, CutFieldsAndLookForTheMarker) {
  // Some literals below are split in two because a hex escape takes in every hex digit that
  // follows it: "\xff" directly before "12" would be read as one longer escape.
  const struct {
    const char* what;
    std::string reply;
    std::string display;
    bool marker;
  } cases[] = {
      {"full reply", "DRC:0123:04:05:06,00\r", "0123 Tage 04:05:06 Stunden", false},
      {"ends inside the time part", "DRC:0123:04:05", "0123 Tage 04:05 Stunden", false},
      {"ends at position 10", "DRC:0123:0", "0123 Tage 0 Stunden", false},
      {"ends before the time part", "DRC:0123:", "0123 Tage  Stunden", false},
      {"ends inside the day count", "DRC:01", "01 Tage  Stunden", false},
      {"ends before the day count", "DRC:", " Tage  Stunden", false},
      {"empty", "", " Tage  Stunden", false},
      {"zero day count", "DRC:0000:12:34:56\r", "0000 Tage 12:34:56 Stunden", true},
      {"zeros in the time part", "DRC:0123:00001234\r", "0123 Tage 00001234 Stunden", true},
      {"zeros in the first four", "00001234:12:34:56", "1234 Tage 12:34:56 Stunden", true},
      {"zeros beyond the time part", "DRC:0123:04:05:06,0000\r", "0123 Tage 04:05:06 Stunden", true},
      {"zeros across the separator", "DRC:120000:00:00", "1200 Tage 0:00:00 Stunden", true},
      {"only three zeros", "000", " Tage  Stunden", false},
      {"never four zeros in a row", "DRC:0001:00:00:00\r", "0001 Tage 00:00:00 Stunden", false},
      {"NUL and 0xFF kept",
       "DRC:\0\xff"
       "12:0\0:\xff"
       "0:00\r"s,
       "\0\xff"
       "12 Tage 0\0:\xff"
       "0:00 Stunden"s,
       false},
  };
  for (const auto& c : cases) {
    const ReplyEvaluation result = evaluateReply(c.reply);
    EXPECT_EQ(result.displayText, c.display) << c.what;
    // A set marker does not mean the day count is zero: "DRC:0123:00001234" sets it too. The reset
    // confirmation therefore has to look at the day count itself, as the cases of judgeReset below
    // show.
    EXPECT_EQ(result.successMarker, c.marker) << c.what;
  }
}

// The address is looked for only behind a comma directly after the time part, at index 17. The run
// of digits there is returned at its full length, so "0000" or "003" can't be mistaken for a
// two-digit address. Without a leading digit the text itself comes back, as " 3" does.
TEST(Replies, NameTheirAddressAfterTheTimePart) {
  const struct {
    std::string reply;
    std::optional<std::string> address;
  } cases[] = {
      {"DRC:0123:04:05:06,03\r", "03"},
      {"DRC:0123:04:05:06,31", "31"},
      {"DRC:0123:04:05:06,03XXXX\r", "03"},  // an overlong reply keeps its address
      // Digits as they stand, however many, so no other shape passes for the two asked.
      {"DRC:0123:04:05:06,0000\r", "0000"},
      {"DRC:0123:04:05:06,5\r", "5"},
      {"DRC:0123:04:05:06,003\r", "003"},
      {"DRC:0123:04:05:06,0a\r", "0"},
      {"DRC:0123:04:05:06,0", "0"},
      {"DRC:0123:04:05:06,03,05\r", "03"},
      // A comma and no digits: what stands there, maybe nothing.
      {"DRC:0123:04:05:06,\r", ""},
      {"DRC:0123:04:05:06, 3\r", " 3"},
      {"DRC:0123:04:05:06,", ""},
      {"DRC:0123:04:05:06;03\r", std::nullopt},
      {"DRC:0123:04:05:06\r", std::nullopt},
      {"DRC:0123:04:05:06 ,03\r", std::nullopt},  // only position 18 counts
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto address = replyAddress(c.reply);
    // An absent address (nullopt) and an empty one ("") are different results and must stay so:
    // judgeAnswer below accepts a reply that names no address but takes one with an empty address
    // as coming from elsewhere.
    EXPECT_EQ(address ? std::optional<std::string>(*address) : std::nullopt, c.address) << c.reply;
  }
}

// The cases also fix which verdict wins when several would fit. A foreign address comes before a
// nonzero day count, and before the complaint about a second answer. A second reading from the
// right address is NotAlone whatever it says, even if it repeats the zero. Garbage in front of a
// good zero still prevents confirmation.
TEST(ResetConfirmation, OnlyALoneReadingOfACounterZeroedAtTheResetConfirms) {
  using std::chrono::milliseconds;
  const std::string zero = "DRC:0000:00:00:00,03\r";
  const struct {
    const char* what;
    std::vector<std::string> answers;
    milliseconds elapsed;
    ResetVerdict verdict;
    // Index into `answers` of the one that decided the verdict. It is also 0 when there were no
    // answers at all, so it must not be used as an index after NoReadBack.
    std::size_t answer = 0;
    // Filled only for OtherAddress, and even there it can be empty, when the reply has a comma and
    // nothing behind it. The verdict tells these cases apart, not the text.
    std::string address{};
  } cases[] = {
      {"zeroed, at once", {zero}, milliseconds(300), ResetVerdict::Confirmed},
      {"zeroed, one second on within one begun",
       {"DRC:0000:00:00:01,03\r"},
       milliseconds(300),
       ResetVerdict::Confirmed},
      {"two seconds counted after 0.3 s", {"DRC:0000:00:00:02,03\r"}, milliseconds(300), ResetVerdict::TooLate},
      {"two seconds counted after 1.2 s", {"DRC:0000:00:00:02,03\r"}, milliseconds(1200), ResetVerdict::Confirmed},
      {"two seconds counted after exactly 2 s",
       {"DRC:0000:00:00:02,03\r"},
       milliseconds(2000),
       ResetVerdict::Confirmed},
      {"three seconds counted after exactly 2 s",
       {"DRC:0000:00:00:03,03\r"},
       milliseconds(2000),
       ResetVerdict::TooLate},
      {"any time counted with no time passed", {"DRC:0000:00:00:01,03\r"}, milliseconds(0), ResetVerdict::TooLate},
      {"a young battery, not reset", {"DRC:0000:05:00:00,03\r"}, milliseconds(500), ResetVerdict::TooLate},
      {"not reset", {"DRC:0123:04:05:06,03\r"}, milliseconds(500), ResetVerdict::DayCountNotZero},
      {"0000 only beyond the address",
       {"DRC:0123:04:05:06,03:0000\r"},
       milliseconds(500),
       ResetVerdict::DayCountNotZero},
      {"0000 where the address stands",
       {"DRC:0123:04:05:06,0000\r"},
       milliseconds(500),
       ResetVerdict::OtherAddress,
       0,
       "0000"},
      {"zero naming one digit", {"DRC:0000:00:00:00,3\r"}, milliseconds(300), ResetVerdict::OtherAddress, 0, "3"},
      {"zero naming three digits",
       {"DRC:0000:00:00:00,003\r"},
       milliseconds(300),
       ResetVerdict::OtherAddress,
       0,
       "003"},
      {"zero with an empty address", {"DRC:0000:00:00:00,\r"}, milliseconds(300), ResetVerdict::OtherAddress, 0, ""},
      {"zero from another address", {"DRC:0000:00:00:00,05\r"}, milliseconds(300), ResetVerdict::OtherAddress, 0, "05"},
      {"a second answer from another address",
       {zero, "DRC:0000:00:00:00,04\r"},
       milliseconds(300),
       ResetVerdict::OtherAddress,
       1,
       "04"},
      {"zero that names no address", {"DRC:0000:00:00:00\r"}, milliseconds(300), ResetVerdict::Confirmed},
      {"two readings to one read-back", {zero, "DRC:0123:04:05:06,03\r"}, milliseconds(300), ResetVerdict::NotAlone, 1},
      {"the same zero twice", {zero, zero}, milliseconds(300), ResetVerdict::NotAlone, 1},
      {"garbage", {"garbage\r"}, milliseconds(300), ResetVerdict::NotAReading},
      {"half a reading", {"DRC:0000:00:0"}, milliseconds(300), ResetVerdict::NotAReading},
      {"garbage, then a zero", {"?\r", zero}, milliseconds(300), ResetVerdict::NotAReading},
      {"nothing", {}, milliseconds(300), ResetVerdict::NoReadBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The time counted since zero may not exceed the seconds begun since the reset. After 300 ms
    // one second has begun, so 00:00:01 confirms and 00:00:02 is TooLate; after 1200 ms two have
    // begun and 00:00:02 confirms.
    const ResetJudgement judgement = judgeReset(c.answers, "03", c.elapsed);
    EXPECT_EQ(judgement.verdict, c.verdict);
    // The answer index is left unchecked for Confirmed, while the address is compared in every
    // case and must then be empty.
    if (c.verdict != ResetVerdict::Confirmed) {
      EXPECT_EQ(judgement.answer, c.answer);
    }
    EXPECT_EQ(judgement.address, c.address);
  }
}

// Elapsed time is rounded up to whole seconds: 1 ns already counts as one second, exactly 1 s is
// still one, and 1 ns more makes two. Zero or negative time allows none, so a reading of 00:00:01
// can't pass when no time has gone by.
TEST(ResetConfirmation, AllowsTheSecondsBegunSinceTheReset) {
  using std::chrono::nanoseconds;
  const std::pair<nanoseconds, long> cases[] = {
      {nanoseconds(-1), 0},
      {nanoseconds(0), 0},
      {nanoseconds(1), 1},
      {nanoseconds(999'999'999), 1},
      {nanoseconds(1'000'000'000), 1},
      {nanoseconds(1'000'000'001), 2},
  };
  for (const auto& [elapsed, seconds] : cases) EXPECT_EQ(secondsBegunWithin(elapsed), seconds) << elapsed.count();
}

// The address is judged before the shape of the reading: the malformed "01x3" is OtherAddress when
// it names 05 and NotAReading when it names 03. Addresses are compared as text, not as numbers, so
// "3" does not match "03". A reply that names no address is accepted.
TEST(Answers, AReadingFromAnotherAddressIsNotThisDevicesAnswer) {
  const std::tuple<std::string, std::string, AnswerVerdict> cases[] = {
      {"DRC:0123:04:05:06,03\r", "03", AnswerVerdict::Reading},
      {"DRC:0123:04:05:06,05\r", "03", AnswerVerdict::OtherAddress},
      {"DRC:0123:04:05:06\r", "03", AnswerVerdict::Reading},
      {"DRC:01x3:04:05:06,03\r", "03", AnswerVerdict::NotAReading},
      {"DRC:01x3:04:05:06,05\r", "03", AnswerVerdict::OtherAddress},
      {"DRC:0000:00:00:00,3\r", "05", AnswerVerdict::OtherAddress},
      {"DRC:0000:00:00:00,3\r", "03", AnswerVerdict::OtherAddress},
      {"DRC:0000:00:00:00,003\r", "00", AnswerVerdict::OtherAddress},
      {"DRC:0000:00:00:00,0a\r", "03", AnswerVerdict::OtherAddress},
      {"DRC:0000:00:00:00,\r", "03", AnswerVerdict::OtherAddress},
      {"DRC:0000:00:00:00,03x\r", "03", AnswerVerdict::Reading},
  };
  for (const auto& [answer, address, verdict] : cases) EXPECT_EQ(judgeAnswer(answer, address), verdict) << answer;
}

// The limits follow 250 + length * 43 / 1000 in whole milliseconds. 23 bytes give 989 / 1000 = 0
// and stay at 250; 24 bytes give 1032 / 1000 = 1, hence 251. Dividing before multiplying would
// lose the length's share in the short cases.
TEST(LineSettings, WriteTimeLimitUsesIntegerDivision) {
  const std::pair<std::size_t, std::int64_t> cases[] = {{7, 250}, {20, 250}, {23, 250}, {24, 251}, {1000, 293}};
  for (const auto& [length, limit] : cases) {
    EXPECT_EQ(writeTimeLimitMs(length), limit) << length;
  }
}

TEST(LineSettings, ByteTimesFollowTheBaudRate) {
  using std::chrono::nanoseconds;
  // 10 bits at 2400 baud: 4.1666... ms, rounded up so a byte never ends early.
  EXPECT_EQ(lineTime(0), nanoseconds(0));
  EXPECT_EQ(lineTime(1), nanoseconds(4'166'667));
  // Rounding up happens once, on the total: 21 bytes take exactly 87,500,000 ns, while 21 times
  // the rounded single byte would be 87,500,007.
  EXPECT_EQ(lineTime(21), nanoseconds(87'500'000));
  EXPECT_EQ(lineTime(24), nanoseconds(100'000'000));
  for (std::size_t bytes : {0u, 1u, 7u, 20u, 21u, 3072u}) {
    // bytesSentWithin rounds down where lineTime rounds up, which makes them exact inverses: a
    // byte counts from the very nanosecond its line time ends, and not one earlier.
    EXPECT_EQ(bytesSentWithin(lineTime(bytes)), bytes) << bytes;
    // With no bytes, `bytes - 1` would wrap around, as the type is unsigned.
    if (bytes > 0) {
      EXPECT_EQ(bytesSentWithin(lineTime(bytes) - nanoseconds(1)), bytes - 1) << bytes;
    }
  }
  // A negative duration must count as nothing sent instead of turning into a huge unsigned number.
  EXPECT_EQ(bytesSentWithin(nanoseconds(-5)), 0u);
}

TEST(PortNames, ComPlusTheTextCutToTheStoredLength) {
  using serial::comPortName;
  EXPECT_EQ(comPortName("1"), "COM1");
  EXPECT_EQ(comPortName(""), "COM");
  EXPECT_EQ(comPortName(" 12\xfc"), "COM 12\xfc");  // not trimmed, bytes kept
  // The text has to be longer than kMaxPortNameLength - 3, or nothing would be cut and the next
  // check would lose its point. The 3 is the "COM" prefix, which counts towards the limit.
  const std::string longText(300, '7');
  EXPECT_EQ(comPortName(longText), "COM" + longText.substr(0, serial::kMaxPortNameLength - 3));
  EXPECT_EQ(serial::comName(12), "COM12");
  // Unescaped this is \\.\COM12. Windows needs the device prefix to open ports numbered 10 and
  // above.
  EXPECT_EQ(serial::win32DevicePath(12), "\\\\.\\COM12");
}

// The leading zero matters beyond looks: replies are matched to the asked address as text, so "5"
// would never equal the "05" a device sends back.
TEST(Addresses, AlwaysTwoDigits) {
  EXPECT_EQ(addressText(kFirstAddress), "00");
  EXPECT_EQ(addressText(5), "05");
  EXPECT_EQ(addressText(kLastAddress), "31");
}

// Keep maps control bytes to the code points of the same value, and undefined bytes to their C1
// controls. MakeVisible swaps control bytes for their symbols from U+2400 on and undefined bytes
// for U+FFFD; printable bytes such as 0x80 come out the same in both modes. The success text is
// split after "\xbc" because the "c" that follows is a hex digit and would join the escape.
TEST(Cp1252, DecodesToUtf8) {
  const struct {
    std::string bytes;
    ControlBytes controls;
    std::string utf8;
  } cases[] = {
      {"DRC:0123 Tage", ControlBytes::Keep, "DRC:0123 Tage"},
      {"\x80", ControlBytes::Keep, "\xe2\x82\xac"},  // euro sign
      {"\xfc", ControlBytes::Keep, "\xc3\xbc"},
      {"\xa0\xff", ControlBytes::Keep, "\xc2\xa0\xc3\xbf"},
      {"\x81", ControlBytes::Keep, "\xc2\x81"},  // undefined: the C1 control
      {"\0"s, ControlBytes::Keep, "\0"s},
      {"\x7f\r", ControlBytes::Keep, "\x7f\r"},
      {"\0"s, ControlBytes::MakeVisible, "\xe2\x90\x80"},   // U+2400
      {"\r", ControlBytes::MakeVisible, "\xe2\x90\x8d"},    // U+240D
      {"\x7f", ControlBytes::MakeVisible, "\xe2\x90\xa1"},  // U+2421
      {"\x81", ControlBytes::MakeVisible, "\xef\xbf\xbd"},  // U+FFFD
      {"\x80", ControlBytes::MakeVisible, "\xe2\x82\xac"},
      {std::string(kSuccessText), ControlBytes::Keep,
       "Erfolgreich zur\xc3\xbc"
       "ckgesetzt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp1252ToUtf8(c.bytes, c.controls), c.utf8);
  }
}

// The code point of `utf8` if it is exactly one well-formed UTF-8 sequence.
std::optional<char32_t> singleCodePoint(const std::string& utf8) {
  std::vector<char32_t> decoded;
  // The size check also covers empty input, where front() would have no element to return.
  if (!test::decodeUtf8(utf8, decoded) || decoded.size() != 1) return std::nullopt;
  return decoded.front();
}

TEST(Cp1252, EveryByteIsOneCharacter) {
  for (const ControlBytes controls : {ControlBytes::Keep, ControlBytes::MakeVisible}) {
    std::set<char32_t> seen;
    for (int b = 0; b <= 0xFF; ++b) {
      const auto cp = singleCodePoint(cp1252ToUtf8(std::string(1, static_cast<char>(b)), controls));
      // This has to be an ASSERT: it leaves the test before the lines below dereference an empty
      // optional.
      ASSERT_TRUE(cp.has_value()) << "byte " << b;
      // Outside 0x80-0x9F Windows-1252 is Latin-1.
      if (controls == ControlBytes::Keep && (b < 0x80 || b > 0x9F)) {
        EXPECT_EQ(*cp, char32_t(b));
      }
      seen.insert(*cp);
    }
    // Kept, no two bytes look alike; made visible, only the C1 controls share U+FFFD.
    EXPECT_EQ(seen.size(), controls == ControlBytes::Keep ? 256u : 256u - 4u);
  }
}

// Typed text leaves as Windows-1252: what the code page holds as its byte,
// anything else as '?', never a look-alike.
TEST(Cp1252, EncodesTypedText) {
  const struct {
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {u"DRC,00", "DRC,00"},
      {u"\u20AC\u00FC\u00A0\u00FF", "\x80\xfc\xa0\xff"},  // euro sign, umlaut, Latin-1's top
      {u"\u0081\u009D", "\x81\x9d"},                      // undefined bytes: their C1 control
      {u"\u0080\u009F", "??"},                            // C1 controls the code page has no byte for
      {u"\u03B1", "?"},                                   // Greek alpha, not "a"
      {u"\u0663", "?"},                                   // ARABIC-INDIC DIGIT THREE
      {u"\uFF13", "?"},                                   // FULLWIDTH DIGIT THREE
      {u"\u0966\u2083", "??"},                            // Devanagari zero, subscript three
      {u"\u00B3", "\xb3"},                                // superscript three is a byte of its own
      {u"0\U0001D7D1", "0?"},                             // MATHEMATICAL BOLD DIGIT THREE: one pair, one '?'
      {std::u16string{char16_t{0xD835}, u'0'}, "?0"},     // a lone surrogate
      {u"a\0b"s, "a\0b"s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf16ToCp1252(c.text), c.bytes) << c.bytes;
  }
}

// No character but an ASCII digit ever becomes one: an address on the line is what was typed.
TEST(Cp1252, OnlyAsciiDigitsEncodeToDigits) {
  // The counter is wider than 16 bits on purpose: a char16_t would wrap from 0xFFFF to 0 and the
  // loop would never end. The range includes the surrogates, each encoded alone and so expected to
  // give one byte too.
  for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
    const std::u16string text(1, static_cast<char16_t>(unit));
    const std::string bytes = utf16ToCp1252(text);
    ASSERT_EQ(bytes.size(), 1u) << "U+" << std::hex << static_cast<std::uint32_t>(unit);
    const bool digit = bytes[0] >= '0' && bytes[0] <= '9';
    EXPECT_EQ(digit, unit >= U'0' && unit <= U'9') << "U+" << std::hex << static_cast<std::uint32_t>(unit);
  }
}

// Every byte decodes to a character that encodes back to that byte.
TEST(Cp1252, EncodingInvertsDecoding) {
  for (int b = 0; b <= 0xFF; ++b) {
    const std::string byte(1, static_cast<char>(b));
    std::vector<char32_t> decoded;
    ASSERT_TRUE(test::decodeUtf8(cp1252ToUtf8(byte), decoded));
    ASSERT_EQ(decoded.size(), 1u);
    // Narrowing to char16_t loses nothing, since every Windows-1252 character lies below U+10000.
    // The round trip holds for the decoding used here, which keeps control bytes; made visible,
    // the undefined bytes would share one character and could not be told apart again.
    EXPECT_EQ(utf16ToCp1252(std::u16string(1, static_cast<char16_t>(decoded[0]))), byte) << "byte " << b;
  }
}

}  // namespace
}  // namespace battery::device
