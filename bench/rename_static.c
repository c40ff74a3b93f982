/* rename_static FROM TO: renames FROM to TO and does nothing else. Linked
 * -static, it is the least a program started once per rewritten message
 * can cost: the yardstick for sbspacer-cmd under COMSPEC. */
#include <stdio.h>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return rename(argv[1], argv[2]) == 0 ? 0 : 1;
}
