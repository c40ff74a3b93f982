// The mail directory that the fault and crash tests run on when a whole
// group of rewrites is to be judged.
#pragma once

#include <string>

#include "support/padding_oracle.h"
#include "support/promise_checks.h"
#include "support/test_support.h"

namespace sbspacer::testing {

// Five messages to pad, all in one group, around one with no SEEN-BY lines
// and one padded already.
inline MailFixture group_fixture() {
  MailFixture fixture;
  for (int i = 1; i <= 7; ++i) {
    std::string text = "AREA:TEST\rMessage " + std::to_string(i) + "\r";
    if (i == 3) {
      text += "No block here\r";
    } else if (i == 6) {
      text += "SEEN-BY: 1/2 \r\x01PATH: 1/2 \r";
    } else {
      text += "SEEN-BY: 1/" + std::to_string(i) + "\r\x01PATH: 1/2\r";
    }
    // Each its own message: another subject in each header.
    const std::string message = stored_message_about("Message " + std::to_string(i), text);
    fixture.messages.push_back(
        {std::to_string(i) + ".MSG", message, pad_seen_by_block_model(message).text});
  }
  fixture.old_log = "* An earlier run's block *\r\n \r\n";
  return fixture;
}

}  // namespace sbspacer::testing
