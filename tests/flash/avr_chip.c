/* An AVR chip under simavr with its bootloader, for a flasher to write: the chip's flash is
 * erased (0xFF), the bootloader is loaded at its address and started there as after an
 * external reset, and UART0 is joined to a pseudo-terminal, whose name is printed on the first
 * line of standard output. The chip runs, as fast as it can, only while bytes come in and for
 * 500 ms of its own time after each, so that the bootloader's watchdog (1 s) never ends a
 * session however slowly the client comes: nothing here leans on the wall clock. When the
 * client closes the terminal, or at SIGTERM, the chip's flash is written to the flash file
 * and the harness ends with 0.
 *   avr_chip MCU BOOTLOADER.hex FLASH.bin [STUCK-ADDRESS STUCK-VALUE]
 * With a stuck address, that flash byte always reads STUCK-VALUE, as a worn cell would. */
#define _DEFAULT_SOURCE
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <avr_uart.h>
#include <sim_avr.h>
#include <sim_irq.h>

static volatile sig_atomic_t stopped;
static int terminal = -1;
static int takesInput;

static void stop(int signal) {
    (void)signal;
    stopped = 1;
}

static void fail(const char *what) {
    fprintf(stderr, "avr_chip: %s: %s\n", what, strerror(errno));
    exit(1);
}

/* A byte that the chip sends goes to the terminal; the client reads it when it will. */
static void byteOut(struct avr_irq_t *irq, uint32_t value, void *param) {
    unsigned char byte = (unsigned char)value;
    (void)irq;
    (void)param;
    while (write(terminal, &byte, 1) != 1)
        if (errno != EINTR && errno != EAGAIN)
            fail("write to the terminal");
}

static void inputOn(struct avr_irq_t *irq, uint32_t value, void *param) {
    (void)irq;
    (void)value;
    (void)param;
    takesInput = 1;
}

static void inputOff(struct avr_irq_t *irq, uint32_t value, void *param) {
    (void)irq;
    (void)value;
    (void)param;
    takesInput = 0;
}

/* The bootloader's HEX file into the erased flash, the bytes that lie in the flash alone:
 * data records under extended segment and linear addresses; checksums are not checked. */
static uint32_t loadBootloader(avr_t *avr, const char *path) {
    char line[600];
    uint32_t lowest = 0xFFFFFFFF, base = 0;
    FILE *in = fopen(path, "r");
    if (in == NULL)
        fail(path);
    memset(avr->flash, 0xFF, avr->flashend + 1);
    while (fgets(line, sizeof line, in) != NULL) {
        unsigned length, address, type, byte, i;
        if (sscanf(line, ":%2x%4x%2x", &length, &address, &type) != 3)
            continue;
        if (type == 2 || type == 4) {
            unsigned value;
            if (sscanf(line + 9, "%4x", &value) != 1)
                continue;
            base = type == 2 ? value << 4 : value << 16;
        }
        for (i = 0; type == 0 && i < length && sscanf(line + 9 + 2 * i, "%2x", &byte) == 1; i++)
            if (base + address + i <= avr->flashend) {
                avr->flash[base + address + i] = (uint8_t)byte;
                if (base + address + i < lowest)
                    lowest = base + address + i;
            }
    }
    fclose(in);
    return lowest;
}

static void writeFlash(const avr_t *avr, const char *path) {
    FILE *out = fopen(path, "wb");
    if (out == NULL || fwrite(avr->flash, 1, avr->flashend + 1, out) != avr->flashend + 1 ||
        fclose(out) != 0)
        fail(path);
}

int main(int argc, char **argv) {
    const struct timespec pause = {0, 10000000};
    struct termios raw;
    unsigned char held[64];
    size_t heldBytes = 0, given = 0;
    avr_cycle_count_t quietUntil = 0;
    long stuck = -1;
    unsigned char stuckValue = 0;
    int opened = 0;
    uint32_t boot;
    avr_t *avr;

    if (argc != 4 && argc != 6) {
        fprintf(stderr, "usage: avr_chip MCU BOOTLOADER.hex FLASH.bin [STUCK-ADDRESS VALUE]\n");
        return 2;
    }
    if (argc == 6) {
        stuck = strtol(argv[4], NULL, 0);
        stuckValue = (unsigned char)strtoul(argv[5], NULL, 0);
    }
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    avr = avr_make_mcu_by_name(argv[1]);
    if (avr == NULL) {
        fprintf(stderr, "avr_chip: simavr has no %s\n", argv[1]);
        return 1;
    }
    avr_init(avr);
    avr->frequency = 16000000;
    avr->log = 0;
    boot = loadBootloader(avr, argv[2]);
    avr->reset_pc = boot;
    avr->pc = boot;
    avr->codeend = avr->flashend;
    /* The reason of the last reset, which optiboot reads: an external one, so that it stays. */
    avr->data[avr->reset_flags.extrf.reg] = (uint8_t)(1 << avr->reset_flags.extrf.bit);

    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        fail("a pseudo-terminal");
    if (tcgetattr(terminal, &raw) != 0)
        fail("the terminal's settings");
    cfmakeraw(&raw);
    if (tcsetattr(terminal, TCSANOW, &raw) != 0)
        fail("the terminal's settings");
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            byteOut, NULL);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XON),
                            inputOn, NULL);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUT_XOFF),
                            inputOff, NULL);
    takesInput = 1;
    printf("%s\n", ptsname(terminal));
    if (fflush(stdout) != 0)
        fail("standard output");

    while (!stopped) {
        /* Quiet, the chip waits for the client; with bytes to give, it runs. */
        struct pollfd wait = {terminal, POLLIN, 0};
        int ready = poll(&wait, 1, heldBytes > given || avr->cycle < quietUntil ? 0 : 100);
        if (ready < 0 && errno != EINTR)
            fail("poll");
        if (ready > 0 && (wait.revents & POLLHUP)) {
            if (opened)
                break;
            nanosleep(&pause, NULL); /* no client yet */
            continue;
        }
        opened = 1;
        if (ready > 0 && (wait.revents & POLLIN) && given == heldBytes) {
            ssize_t got = read(terminal, held, sizeof held);
            if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EIO)
                fail("read from the terminal");
            heldBytes = got > 0 ? (size_t)got : 0;
            given = 0;
        }
        if (heldBytes > given || avr->cycle < quietUntil) {
            int step;
            for (step = 0; step < 5000; step++) {
                int state;
                if (takesInput && given < heldBytes) {
                    avr_raise_irq(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT),
                                  held[given++]);
                    quietUntil = avr->cycle + avr->frequency / 2;
                }
                state = avr_run(avr);
                if (stuck >= 0 && (uint32_t)stuck <= avr->flashend)
                    avr->flash[stuck] = stuckValue;
                if (state == cpu_Done || state == cpu_Crashed) {
                    fprintf(stderr, "avr_chip: the chip stopped (state %d)\n", state);
                    writeFlash(avr, argv[3]);
                    return 1;
                }
            }
        }
    }
    writeFlash(avr, argv[3]);
    return 0;
}
