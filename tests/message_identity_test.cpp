// When two stored messages are one message in two versions: by their
// MSGIDs, or by the header's first 164 bytes where either has none.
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

// The same header with another attribute word, read count or reply link.
std::string with_header_byte(std::string message, std::size_t offset, char value) {
  // The message was passed by value, so the caller's copy stays as it was. The offset must lie
  // within the message.
  message[offset] = value;
  return message;
}

TEST(MessageIdentity, VersionsOfOneMessage) {
  const std::string plain = stored_message(kBody);
  // Offsets 164, 186 and 188 lie past the 164 compared bytes, so changing them keeps the messages
  // one; 0 and 160 lie within them and do not. In the quoted MSGID case, taking the one inside the
  // line would set 9 against 1 and give false, so the expected true proves it is ignored.
  struct Case {
    const char* what;
    std::string a;
    std::string b;
    bool one_message;
  } cases[] = {
      {"the same bytes", plain, plain, true},
      {"padded and not", plain, stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r"),
       true},
      {"a flag set (attribute word)", plain, with_header_byte(plain, 186, '\x04'), true},
      {"read once more (times read)", plain, with_header_byte(plain, 164, '\x01'), true},
      {"a reply linked", plain, with_header_byte(plain, 188, '\x07'), true},
      {"another text, the same header", plain, stored_message("Another text\r"), true},
      {"another subject, no MSGID", plain, stored_message_about("Other", kBody), false},
      {"another date written", plain, with_header_byte(plain, 160, '8'), false},
      {"another sender", plain, with_header_byte(plain, 0, 'M'), false},
      {"one MSGID, another subject", plain, with_id("2:5020/316 1", "Other"), false},
      {"one MSGID, the same header", plain, with_id("2:5020/316 1"), true},
      {"MSGIDs agree, subjects do not", with_id("2:5020/316 1"), with_id("2:5020/316 1", "Re: x"),
       true},
      {"MSGIDs differ, headers agree", with_id("2:5020/316 1"), with_id("2:5020/316 2"), false},
      {"MSGID with blanks around it", with_id("2:5020/316 1"),
       stored_message("\x01MSGID:   2:5020/316 1  \r" + kBody), true},
      {"MSGID after CR LF line ends", with_id("2:5020/316 1"),
       stored_message("AREA:TEST\r\n\x01MSGID: 2:5020/316 1\r\n" + kBody), true},
      {"MSGID text inside a line is no kludge", with_id("2:5020/316 1", "Other"),
       stored_message_about("Other", "quote \x01MSGID: 2:5020/316 9\r" + kBody), true},
      {"an empty MSGID is none", with_id(""), stored_message(kBody), true},
      {"shorter than the header, equal", "short", "short", true},
      {"shorter than the header", plain.substr(0, 163), plain.substr(0, 162), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(are_versions_of_one_message(c.a, c.b), c.one_message) << c.what;
    // The answer must not depend on the order of the arguments, which matters most where just one
    // side has a MSGID.
    EXPECT_EQ(are_versions_of_one_message(c.b, c.a), c.one_message) << c.what << ", turned";
  }
}

TEST(MessageIdentity, MessageIdIsTheFirstKludgeLinesValue) {
  // The blank inside the value belongs to it; the value ends at the CR.
  EXPECT_EQ(message_id_of(with_id("2:5020/316 abc")), "2:5020/316 abc");
  EXPECT_EQ(message_id_of(stored_message("\x01MSGID: 1:2/3 4")), "1:2/3 4");  // ended by the NUL
  // With two such lines the first one counts.
  EXPECT_EQ(message_id_of(stored_message("\x01MSGID: 1:2/3 4\r\x01MSGID: 5:6/7 8\r")), "1:2/3 4");
  EXPECT_EQ(message_id_of(stored_message(kBody)), std::nullopt);
  // In the binary header it is no kludge line.
  std::string in_header = stored_message(kBody);
  // The replacement is exactly eight bytes, the control byte, "MSGID:" and a blank, so it
  // overwrites bytes 100 to 107 and the text after the header does not shift.
  in_header.replace(100, 8, "\x01MSGID: ");
  EXPECT_EQ(message_id_of(in_header), std::nullopt);
}

}  // namespace
}  // namespace sbspacer
