#include "platform/break_control.h"

namespace sbspacer {

void disable_break() {}

void restore_break() {}

}  // namespace sbspacer
