#include "pass/run_sequence.h"

int main() {
  return sbspacer::run_mail_pass();
}
