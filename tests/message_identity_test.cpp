// When a leftover copy may go: a message's file holds the same text, once
// both are padded, but for the header's bytes after the first 164. Alike
// is not the same: one header, or one MSGID, over another text is another
// message. And a message's MSGID, which the log names to the sysop.
#include "rewrite/message_identity.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_support.h"

namespace sbspacer {
namespace {

using testing::stored_message;
using testing::stored_message_about;

// This text has no MSGID line, so a message built from it alone can be compared only by its
// header.
const std::string kBody = "AREA:TEST\rHello\rSEEN-BY: 1/2\r\x01PATH: 1/2\r";

// The MSGID line goes in front of the common text, while the subject changes the header. The
// default subject has to be the one stored_message writes, since a case below expects equal
// headers from the two.
std::string with_id(const std::string& id, const std::string& subject = "Test message") {
  return stored_message_about(subject, "\x01MSGID: " + id + "\r" + kBody);
}

// The same message with another byte in its header (attribute word, read
// count, reply link) or its text.
std::string with_byte(std::string message, std::size_t offset, char value) {
  message[offset] = value;
  return message;
}

TEST(MessageIdentity, SameTextOnlyWhereNothingButPaddingAndReadersBytesDiffer) {
  const std::string plain = stored_message(kBody);
  struct Case {
    const char* what;
    std::string kept;
    std::string leftover;
    bool same;
  } cases[] = {
      {"the same bytes", plain, plain, true},
      {"padded and not", plain, stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r"),
       true},
      {"a flag set (attribute word)", plain, with_byte(plain, 186, '\x04'), true},
      {"read once more (times read)", plain, with_byte(plain, 164, '\x01'), true},
      {"a reply linked", plain, with_byte(plain, 188, '\x07'), true},
      {"another text, the same header", plain, stored_message("Another text\r"), false},
      {"one byte of the text", plain, with_byte(plain, 200, 'h'), false},
      {"a space more than the padding's", plain,
       stored_message("AREA:TEST\rHello \rSEEN-BY: 1/2\r\x01PATH: 1/2\r"), false},
      {"one byte longer", plain, plain + std::string(1, '\0'), false},
      {"another subject", plain, stored_message_about("Other", kBody), false},
      {"another date written", plain, with_byte(plain, 160, '8'), false},
      {"another sender", plain, with_byte(plain, 0, 'M'), false},
      {"one MSGID, another text", with_id("2:5020/316 1"),
       stored_message_about("Test message", "\x01MSGID: 2:5020/316 1\rEdited\r"), false},
      {"shorter than the header, equal", "short", "short", true},
      {"shorter than the header", plain.substr(0, 163), plain.substr(0, 162), false},
      {"one of them shorter than the header", plain, plain.substr(0, 189), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(holds_same_text(c.kept, c.leftover), c.same) << c.what;
    EXPECT_EQ(holds_same_text(c.leftover, c.kept), c.same) << c.what << ", turned";
  }
}

TEST(MessageIdentity, MessageIdIsTheFirstKludgeLinesValue) {
  struct Case {
    const char* what;
    std::string message;
    std::optional<std::string_view> id;
  } cases[] = {
      {"at the body's start", with_id("2:5020/316 abc"), "2:5020/316 abc"},
      {"ended by the NUL", stored_message("\x01MSGID: 1:2/3 4"), "1:2/3 4"},
      {"the first of two", stored_message("\x01MSGID: 1:2/3 4\r\x01MSGID: 5:6/7 8\r"), "1:2/3 4"},
      {"none", stored_message(kBody), std::nullopt},
      {"blanks around it", stored_message("\x01MSGID:   2:5020/316 1  \r" + kBody), "2:5020/316 1"},
      {"after a CR-only line", stored_message("AREA:TEST\r\x01MSGID: 1:2/3 4\r"), "1:2/3 4"},
      {"after a CR LF line", stored_message("AREA:TEST\r\n\x01MSGID: 1:2/3 4\r\n"), "1:2/3 4"},
      {"inside a line, no kludge", stored_message("quote \x01MSGID: 1:2/3 9\r"), std::nullopt},
      {"empty, none", with_id(""), std::nullopt},
      {"only blanks, none", with_id("   "), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(message_id_of(c.message), c.id) << c.what;
  // In the binary header it is no kludge line.
  std::string in_header = stored_message(kBody);
  in_header.replace(100, 8, "\x01MSGID: ");
  EXPECT_EQ(message_id_of(in_header), std::nullopt);
}

}  // namespace
}  // namespace sbspacer
