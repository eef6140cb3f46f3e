/* serial.h: a serial port, raw, 8 data bits, no parity, one stop bit, at a given speed. */
#ifndef FLASH_SERIAL_H
#define FLASH_SERIAL_H

#include <stddef.h>

/* Opens the port, sets it up, and resets the board on it through DTR and RTS where the port
 * has them (a USB serial adapter of an Arduino does); 0, or -1 with errno set, or -2 for a
 * speed that the port does not take. */
int serialOpen(const char *path, unsigned long baud);
/* 0 when every byte is written. */
int serialWrite(const unsigned char *bytes, size_t length);
/* 0 and the next byte, or -1 when none comes within limitMs milliseconds or reading fails. */
int serialRead(unsigned char *byte, unsigned long limitMs);
void serialClose(void);

#endif
