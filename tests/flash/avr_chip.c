/* AVR chips under simavr, for a flasher to write: a chip's flash is erased (0xFF), its
 * bootloader is loaded at its address and started there as after an external reset, and its
 * UART0 is joined to a client.
 *
 *   avr_chip MCU BOOTLOADER.hex FLASH.bin [STUCK-ADDRESS STUCK-VALUE]
 * The client is on a pseudo-terminal, whose name is printed on the first line of standard
 * output once the bootloader listens. Then the chip runs, as fast as it can, only while bytes
 * come in and for 50 ms of its own time after each (a page's answer takes 16), so that the
 * bootloader's watchdog (1 s) never ends a session however slowly the client comes, and a
 * client waits only for answers, not for the bootloader's start. When the client closes the
 * terminal, or at SIGTERM, the chip's flash is written to FLASH.bin and the harness ends with
 * 0. With a stuck address, that flash byte always reads STUCK-VALUE, as a worn cell would.
 *
 *   avr_chip pair SKETCH.hex MCU BOOTLOADER.hex FLASH.bin
 * The client is an ATmega2560 running SKETCH.hex, its UART1 joined to the chip's UART0, both
 * chips in step, cycle for cycle; what the sketch sends on its UART0 goes to standard output.
 * When the sketch halts (asleep, interrupts off), the chip's flash is written to FLASH.bin. */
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

/* Bytes on their way into a chip's UART, given as its receiver takes them. */
typedef struct {
    avr_t *avr;
    char uart;
    int takesInput;
    unsigned char queue[4096];
    size_t head, tail;
} LINE;

static volatile sig_atomic_t stopped;
static int terminal = -1;

static void stop(int signal) {
    (void)signal;
    stopped = 1;
}

static void fail(const char *what) {
    fprintf(stderr, "avr_chip: %s: %s\n", what, strerror(errno));
    exit(1);
}

static avr_irq_t *uartIrq(avr_t *avr, char uart, int which) {
    return avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ(uart), which);
}

static void inputOn(struct avr_irq_t *irq, uint32_t value, void *param) {
    (void)irq;
    (void)value;
    ((LINE *)param)->takesInput = 1;
}

static void inputOff(struct avr_irq_t *irq, uint32_t value, void *param) {
    (void)irq;
    (void)value;
    ((LINE *)param)->takesInput = 0;
}

/* A line into a chip's UART, which keeps to the receiver's flow. */
static void openLine(LINE *line, avr_t *avr, char uart) {
    uint32_t flags = 0;
    line->avr = avr;
    line->uart = uart;
    line->takesInput = 1;
    line->head = line->tail = 0;
    avr_irq_register_notify(uartIrq(avr, uart, UART_IRQ_OUT_XON), inputOn, line);
    avr_irq_register_notify(uartIrq(avr, uart, UART_IRQ_OUT_XOFF), inputOff, line);
    /* simavr prints what a UART sends unless told not to, and sleeps on the wall clock at
     * each read of an empty receiver, which a bootloader waiting for a byte makes without end. */
    avr_ioctl(avr, AVR_IOCTL_UART_GET_FLAGS(uart), &flags);
    flags &= ~(uint32_t)(AVR_UART_FLAG_STDIO | AVR_UART_FLAG_POLL_SLEEP);
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS(uart), &flags);
}

static void queueByte(LINE *line, unsigned char byte) {
    if (line->tail - line->head == sizeof line->queue) {
        fprintf(stderr, "avr_chip: a line's queue is full\n");
        exit(1);
    }
    line->queue[line->tail++ % sizeof line->queue] = byte;
}

/* The next byte, when the receiver takes one; 1 when one was given. */
static int giveByte(LINE *line) {
    if (!line->takesInput || line->head == line->tail)
        return 0;
    avr_raise_irq(uartIrq(line->avr, line->uart, UART_IRQ_INPUT),
                  line->queue[line->head++ % sizeof line->queue]);
    return 1;
}

static void toLine(struct avr_irq_t *irq, uint32_t value, void *param) {
    (void)irq;
    queueByte((LINE *)param, (unsigned char)value);
}

static void toTerminal(struct avr_irq_t *irq, uint32_t value, void *param) {
    unsigned char byte = (unsigned char)value;
    (void)irq;
    (void)param;
    while (write(terminal, &byte, 1) != 1)
        if (errno != EINTR && errno != EAGAIN)
            fail("write to the terminal");
}

static void toOutput(struct avr_irq_t *irq, uint32_t value, void *param) {
    (void)irq;
    (void)param;
    if (putchar((int)value) == EOF || (value == '\n' && fflush(stdout) != 0))
        fail("standard output");
}

/* A HEX file into erased flash, the bytes that lie in the flash alone: data records under
 * extended segment and linear addresses; checksums are not checked. Gives the lowest address
 * loaded. */
static uint32_t loadHex(avr_t *avr, const char *path) {
    char text[600];
    uint32_t lowest = 0xFFFFFFFF, base = 0;
    FILE *in = fopen(path, "r");
    if (in == NULL)
        fail(path);
    memset(avr->flash, 0xFF, avr->flashend + 1);
    while (fgets(text, sizeof text, in) != NULL) {
        unsigned length, address, type, byte, i;
        if (sscanf(text, ":%2x%4x%2x", &length, &address, &type) != 3)
            continue;
        if (type == 2 || type == 4) {
            unsigned value;
            if (sscanf(text + 9, "%4x", &value) != 1)
                continue;
            base = type == 2 ? value << 4 : value << 16;
        }
        for (i = 0; type == 0 && i < length && sscanf(text + 9 + 2 * i, "%2x", &byte) == 1; i++)
            if (base + address + i <= avr->flashend) {
                avr->flash[base + address + i] = (uint8_t)byte;
                if (base + address + i < lowest)
                    lowest = base + address + i;
            }
    }
    fclose(in);
    return lowest;
}

static avr_t *makeChip(const char *mcu) {
    avr_t *avr = avr_make_mcu_by_name(mcu);
    if (avr == NULL) {
        fprintf(stderr, "avr_chip: simavr has no %s\n", mcu);
        exit(1);
    }
    avr_init(avr);
    avr->frequency = 16000000;
    avr->log = 0;
    return avr;
}

/* The chip with its bootloader, started there as after an external reset, which optiboot
 * reads so that it stays. */
static avr_t *makeTarget(const char *mcu, const char *bootloader) {
    avr_t *avr = makeChip(mcu);
    uint32_t boot = loadHex(avr, bootloader);
    avr->reset_pc = boot;
    avr->pc = boot;
    avr->codeend = avr->flashend;
    avr->data[avr->reset_flags.extrf.reg] = (uint8_t)(1 << avr->reset_flags.extrf.bit);
    return avr;
}

static void writeFlash(const avr_t *avr, const char *path) {
    FILE *out = fopen(path, "wb");
    if (out == NULL || fwrite(avr->flash, 1, avr->flashend + 1, out) != avr->flashend + 1 ||
        fclose(out) != 0)
        fail(path);
}

static int running(int state) {
    return state != cpu_Done && state != cpu_Crashed;
}

/* Whether the chip still runs its bootloader: once it has started the application, which no
 * SPM of its can write, its flash is what the client left, and the chip is not run again (an
 * image of random bytes would crash it). */
static int inBootloader(const avr_t *avr) {
    return avr->pc >= avr->reset_pc;
}

static void openTerminal(void) {
    struct termios raw;
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0)
        fail("a pseudo-terminal");
    if (tcgetattr(terminal, &raw) != 0)
        fail("the terminal's settings");
    cfmakeraw(&raw);
    if (tcsetattr(terminal, TCSANOW, &raw) != 0)
        fail("the terminal's settings");
    printf("%s\n", ptsname(terminal));
    if (fflush(stdout) != 0)
        fail("standard output");
}

/* The chip and a client on a pseudo-terminal. */
static int withTerminal(int argc, char **argv) {
    const struct timespec pause = {0, 10000000};
    static LINE in;
    avr_cycle_count_t quietUntil = 0;
    long stuck = argc == 6 ? strtol(argv[4], NULL, 0) : -1;
    unsigned char stuckValue = argc == 6 ? (unsigned char)strtoul(argv[5], NULL, 0) : 0;
    int opened = 0;
    avr_t *avr = makeTarget(argv[1], argv[2]);

    openLine(&in, avr, '0');
    avr_irq_register_notify(uartIrq(avr, '0', UART_IRQ_OUTPUT), toTerminal, NULL);
    /* optiboot flashes its LED for 375 ms before it listens: that is done before the client
     * comes, so that a client's first wait, which is the wall clock's, is for an answer. */
    while (avr->cycle < avr->frequency * 45 / 100)
        if (!running(avr_run(avr))) {
            fprintf(stderr, "avr_chip: the chip stopped as it started\n");
            return 1;
        }
    openTerminal();
    while (!stopped) {
        /* Quiet, the chip waits for the client; with bytes to give, it runs. */
        int busy = inBootloader(avr) && (in.head != in.tail || avr->cycle < quietUntil), step;
        struct pollfd wait = {0, POLLIN, 0};
        int ready;
        wait.fd = terminal;
        ready = poll(&wait, 1, busy ? 0 : 100);
        if (ready < 0 && errno != EINTR)
            fail("poll");
        if (ready > 0 && (wait.revents & POLLHUP)) {
            if (opened)
                break;
            nanosleep(&pause, NULL); /* no client yet */
            continue;
        }
        opened = 1;
        if (ready > 0 && (wait.revents & POLLIN) && in.head == in.tail) {
            unsigned char held[64];
            ssize_t got = read(terminal, held, sizeof held), i;
            if (got < 0 && errno != EINTR && errno != EAGAIN && errno != EIO)
                fail("read from the terminal");
            for (i = 0; i < got; i++)
                queueByte(&in, held[i]);
        }
        for (step = 0; step < 5000 && busy; step++) {
            if (giveByte(&in))
                quietUntil = avr->cycle + avr->frequency / 20;
            if (!running(avr_run(avr))) {
                fprintf(stderr, "avr_chip: the chip stopped\n");
                writeFlash(avr, argv[3]);
                return 1;
            }
            if (stuck >= 0 && (uint32_t)stuck <= avr->flashend)
                avr->flash[stuck] = stuckValue;
            busy = inBootloader(avr) && (in.head != in.tail || avr->cycle < quietUntil);
        }
    }
    writeFlash(avr, argv[3]);
    return 0;
}

/* The chip and a sketch on an ATmega2560, for at most a minute of their time. */
static int withSketch(char **argv) {
    static LINE toTarget, toSketch, console;
    avr_t *sketch = makeChip("atmega2560"), *target = makeTarget(argv[2], argv[3]);
    int sketchState = cpu_Running;

    loadHex(sketch, argv[1]);
    sketch->codeend = sketch->flashend;
    openLine(&toTarget, target, '0');
    openLine(&toSketch, sketch, '1');
    avr_irq_register_notify(uartIrq(sketch, '1', UART_IRQ_OUTPUT), toLine, &toTarget);
    avr_irq_register_notify(uartIrq(target, '0', UART_IRQ_OUTPUT), toLine, &toSketch);
    openLine(&console, sketch, '0');
    avr_irq_register_notify(uartIrq(sketch, '0', UART_IRQ_OUTPUT), toOutput, NULL);
    while (running(sketchState) && !stopped && sketch->cycle < 60 * sketch->frequency) {
        /* The one behind runs. */
        if (inBootloader(target) && target->cycle < sketch->cycle) {
            giveByte(&toTarget);
            if (!running(avr_run(target))) {
                fprintf(stderr, "avr_chip: the chip stopped\n");
                return 1;
            }
        } else {
            giveByte(&toSketch);
            sketchState = avr_run(sketch);
        }
    }
    writeFlash(target, argv[4]);
    if (sketchState != cpu_Done) {
        fprintf(stderr, "avr_chip: the sketch did not halt\n");
        return 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    signal(SIGTERM, stop);
    signal(SIGINT, stop);
    if (argc == 6 && strcmp(argv[1], "pair") == 0)
        return withSketch(argv + 1);
    if (argc == 4 || argc == 6)
        return withTerminal(argc, argv);
    fprintf(stderr, "usage: avr_chip MCU BOOTLOADER.hex FLASH.bin [STUCK-ADDRESS VALUE]\n"
                    "       avr_chip pair SKETCH.hex MCU BOOTLOADER.hex FLASH.bin\n");
    return 2;
}
