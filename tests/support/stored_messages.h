// The messages the tests pad most, each as stored before its padding and
// after it: the header stored_message gives, the text ending in its
// SEEN-BY block.
#pragma once

#include <string>

#include "support/test_support.h"

namespace sbspacer::testing {

// An echomail message whose SEEN-BY and PATH lines want their trailing space.
inline const std::string kNeedsPadding =
    stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
inline const std::string kPadded =
    stored_message("AREA:TEST\rHello\rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");

// One another program stores beside the run while it pads.
inline const std::string kTossed = stored_message_about("Tossed", "A new message\rSEEN-BY: 5/6\r");

// One whose block is a single SEEN-BY line below its origin line, no
// PATH: one space to insert.
inline const std::string kSeenByOnly =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32\r");
inline const std::string kSeenByOnlyPadded =
    stored_message("AREA:TEST\rHello\r * Origin: Here (2:5020/316)\rSEEN-BY: 5020/32 \r");

// One as a tosser stores it in full: a MSGID, a tear line and an origin
// line above a SEEN-BY line of two nets.
inline const std::string kTossedEchomail = stored_message(
    "AREA:TEST\r\x01MSGID: 2:5020/316 1\rHello\r--- Ed\r * Origin: Here (2:5020/316)\r"
    "SEEN-BY: 50/128 5020/32\r\x01PATH: 5020/316\r");
inline const std::string kTossedEchomailPadded = stored_message(
    "AREA:TEST\r\x01MSGID: 2:5020/316 1\rHello\r--- Ed\r * Origin: Here (2:5020/316)\r"
    "SEEN-BY: 50/128 5020/32 \r\x01PATH: 5020/316 \r");

// An echomail message told from others of its kind by its subject alone:
// two of them are two messages, each with its own text.
inline std::string echomail_about(const std::string& subject) {
  return stored_message_about(subject,
                              "AREA:TEST\rText of " + subject + "\rSEEN-BY: 1/2\r\x01PATH: 1/2\r");
}

}  // namespace sbspacer::testing
