// The mail directory that the fault and crash tests run on: the three
// outcomes of a message in one run.
#pragma once

#include <string>

#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/test_support.h"

namespace sbspacer::testing {

// 1.MSG needs padding (stored in upper case, so it comes back as 1.msg),
// 2.msg is padded already, 3.msg has no SEEN-BY lines; the run log holds an
// earlier run's block. The padded texts come from the step-by-step model.
inline MailFixture three_outcome_fixture() {
  auto padded = [](const std::string& text) { return pad_seen_by_block_model(text).text; };
  // Each its own message: another subject in each header.
  const std::string echomail = stored_message_about(
      "Echomail",
      "AREA:TEST\r\x01MSGID: 2:5020/316 1\rHello\r--- Ed\r * Origin: Here (2:5020/316)\r"
      "SEEN-BY: 50/128 5020/32\rSEEN-BY: 5020/462\r\x01PATH: 5020/316\r");
  const std::string already =
      stored_message_about("Padded", "AREA:TEST\rHi\r--- \rSEEN-BY: 1/2 \r\x01PATH: 1/2 \r");
  const std::string netmail = stored_message_about("Netmail", "Hi there\r\x01Via 2:5020/316\r");
  MailFixture fixture;
  fixture.messages = {{"1.MSG", echomail, padded(echomail)},
                      {"2.msg", already, padded(already)},
                      {"3.msg", netmail, padded(netmail)}};
  fixture.old_log = "* An earlier run's block *\r\n \r\n";
  return fixture;
}

}  // namespace sbspacer::testing
