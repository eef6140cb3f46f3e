/* The serial port on Linux, macOS and the BSDs: termios, and poll for every wait's limit. */
#define _DEFAULT_SOURCE
#include "serial.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

static int port = -1;

static int speedOf(unsigned long baud, speed_t *speed) {
    static const struct {
        unsigned long baud;
        speed_t speed;
    } speeds[] = {
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    size_t i;
    for (i = 0; i < sizeof speeds / sizeof speeds[0]; i++)
        if (speeds[i].baud == baud) {
            *speed = speeds[i].speed;
            return 0;
        }
    return -1;
}

static void sleepMs(long ms) {
    struct timespec time = {0, 0};
    time.tv_nsec = ms * 1000000L;
    while (nanosleep(&time, &time) != 0 && errno == EINTR) {
    }
}

/* Low, then high again: an Arduino's board resets into its bootloader. A port without the
 * lines (a pseudo-terminal) is left as it is. */
static void resetBoard(void) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    if (ioctl(port, TIOCMBIC, &lines) != 0)
        return;
    sleepMs(250);
    ioctl(port, TIOCMBIS, &lines);
    sleepMs(50);
}

int serialOpen(const char *path, unsigned long baud) {
    struct termios settings;
    speed_t speed;
    if (speedOf(baud, &speed) != 0)
        return -2;
    port = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (port < 0)
        return -1;
    if (tcgetattr(port, &settings) != 0)
        return -1;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cflag &= ~(tcflag_t)(CSTOPB | CRTSCTS);
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        tcsetattr(port, TCSANOW, &settings) != 0)
        return -1;
    resetBoard();
    return 0;
}

int serialWrite(const unsigned char *bytes, size_t length) {
    while (length > 0) {
        struct pollfd ready = {0, POLLOUT, 0};
        ssize_t written;
        ready.fd = port;
        if (poll(&ready, 1, 1000) <= 0)
            return -1;
        written = write(port, bytes, length);
        if (written < 0 && errno != EINTR && errno != EAGAIN)
            return -1;
        if (written > 0) {
            bytes += written;
            length -= (size_t)written;
        }
    }
    return 0;
}

int serialRead(unsigned char *byte, unsigned long limitMs) {
    for (;;) {
        struct pollfd ready = {0, POLLIN, 0};
        ssize_t got;
        int events;
        ready.fd = port;
        events = poll(&ready, 1, (int)limitMs);
        if (events < 0 && errno == EINTR)
            continue;
        if (events <= 0 || !(ready.revents & POLLIN))
            return -1;
        got = read(port, byte, 1);
        if (got == 1)
            return 0;
        if (got == 0 || (errno != EINTR && errno != EAGAIN))
            return -1;
    }
}

void serialClose(void) {
    if (port >= 0)
        close(port);
    port = -1;
}
