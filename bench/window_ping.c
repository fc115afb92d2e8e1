/* Times how long a window cannot react: sends it the window manager's ping
 * (_NET_WM_PING) every 100 ms and waits for each answer, which Qt gives from
 * the window's own thread. Prints the slowest answer and how many took longer
 * than 100 ms.
 *
 *   cc -O2 -o window_ping bench/window_ping.c -lX11
 *   window_ping WINDOW_ID SECONDS [-v]
 *
 * -v prints every ping's answer time. A ping still unanswered a second after
 * the last one counts from its sending to then. */
#include <X11/Xlib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <time.h>

#define MAX_PINGS 100000
#define INTERVAL_MS 100.0

static double Now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static double sent[MAX_PINGS];
static double answered[MAX_PINGS];

static int AllAnswered(long count) {
    for (long i = 0; i < count; ++i)
        if (answered[i] < 0) return 0;
    return 1;
}

static void SendPing(Display* display, Window window, Atom protocols, Atom ping, long number) {
    XEvent event;
    memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = (long)ping;
    event.xclient.data.l[1] = number + 1; /* the "timestamp" the answer carries back */
    event.xclient.data.l[2] = (long)window;
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: window_ping WINDOW_ID SECONDS [-v]\n");
        return 2;
    }
    const Window window = (Window)strtoul(argv[1], NULL, 0);
    const double duration = atof(argv[2]) * 1000.0;
    const int verbose = argc > 3 && strcmp(argv[3], "-v") == 0;
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_ping: no display\n");
        return 1;
    }
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    const Window root = DefaultRootWindow(display);
    /* The answer goes to the root window; this sees it beside the window manager. */
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

    const double start = Now();
    long count = 0;
    double nextPing = start;
    /* Pinging ends after `duration`; the last answers get another second. */
    while (Now() - start < duration + 1000 && !(Now() - start >= duration && AllAnswered(count))) {
        if (Now() >= nextPing && Now() - start < duration && count < MAX_PINGS) {
            sent[count] = Now();
            answered[count] = -1;
            SendPing(display, window, protocols, ping, count);
            ++count;
            nextPing += INTERVAL_MS;
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != protocols ||
                (Atom)event.xclient.data.l[0] != ping)
                continue;
            const long number = event.xclient.data.l[1] - 1;
            if (number >= 0 && number < count && answered[number] < 0) answered[number] = Now();
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        double wait = nextPing - Now();
        if (wait < 0) wait = 0;
        if (wait > 50) wait = 50;
        struct timeval timeout = {(long)(wait / 1000), (long)((long)wait % 1000) * 1000};
        select(ConnectionNumber(display) + 1, &readable, NULL, NULL, &timeout);
    }
    const double end = Now();
    double slowest = 0;
    long late = 0, unanswered = 0;
    for (long i = 0; i < count; ++i) {
        const double took = (answered[i] < 0 ? end : answered[i]) - sent[i];
        if (answered[i] < 0) ++unanswered;
        if (took > slowest) slowest = took;
        if (took > INTERVAL_MS) ++late;
        if (verbose) printf("%8.0f ms: %7.1f ms%s\n", sent[i] - start, took,
                            answered[i] < 0 ? " (no answer)" : "");
    }
    printf("pings %ld, slowest answer %.1f ms, over 100 ms %ld, unanswered %ld\n", count, slowest,
           late, unanswered);
    XCloseDisplay(display);
    return 0;
}
