// The reserve of the destination's space, where none is made: every system but Linux.
#include "platform.h"

void reserveDestination(FILE *, FILE *) {}
void reserveAhead(FILE *, unsigned long long) {}
