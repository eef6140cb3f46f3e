/* Two images in one program, each renamed and made const with the preprocessor alone. */
#include "record.h"

#define tevraHex firstVersion
static const
#include "app.v1.c"
#undef tevraHex

#define tevraHex secondVersion
static const
#include "app.v2.c"
#undef tevraHex

#define COUNT(records) (sizeof records / sizeof records[0])

int main(void) {
    return COUNT(firstVersion) == 1 && COUNT(secondVersion) == 2 &&
                   secondVersion[0].Data[0] == 0x05
               ? 0
               : 1;
}
