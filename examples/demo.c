/* The first program a new user reads: it asks the library who it is. */
#include <stdio.h>

#include "quorix_c.h"

int main(void) {
  int major, minor, technical;
  QRXversion(&major, &minor, &technical);
  printf("Quorix %d.%d.%d (%s)\n", major, minor, technical, QRXplatform());
  return 0;
}
