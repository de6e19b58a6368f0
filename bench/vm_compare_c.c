/* The workloads of the side-by-side VM benchmark in C, the floor of the comparison (built -O2).
 *
 *   vm_compare_c <workload> <arg>...      prints "<result> <seconds>"
 *
 * Same algorithms as the fixtures in bench/vm/ and vm_compare.lua, on 32-bit cells like the
 * script's, so the ratio to ours measures interpretation rather than data layout. Two places stop
 * the optimiser from removing the work the other runtimes must do: the sum loop (which it would
 * otherwise fold into a closed form) and the native, which is reached through a pointer the way
 * a registered function is. Everything else is left to -O2, recursion unrolling in fib included.
 * Strings are C strings and the C library's functions, the command parser works on them directly.
 * The clock covers the whole workload, except in sieve, where clearing the array of each pass is
 * set-up and only the strike and tally phases are timed, as on the other runtimes.
 */
#include <errno.h>
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Each workload returns an int32 checksum whose arithmetic wraps, because sums and products go
   through uint32 before the final cast. main reads a workload name and one or two integers, with
   the second defaulting to 1. It checks the size argument against the fixed static arrays that
   sieve, matmul and floyd use, runs the workload between two process CPU-time readings, and prints
   the result. sieve adds its own strike-and-tally time to sieve_seconds, and main prints that
   figure in place of the time around the whole call. */
#define SIEVE_MAX 10000000

static int32_t fib(int32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static int32_t sum(int32_t n) {
    uint32_t s = 0;
    /* i is int64 so that i <= n still ends when n is INT32_MAX; with a negative n the loop never
       runs and the result is 0. */
    for (int64_t i = 1; i <= n; ++i) {
        s += (uint32_t)i;
        /* The empty asm says s may have been read and changed in a register, so the compiler
           cannot turn the loop into a formula. */
        __asm__ volatile("" : "+r"(s));
    }
    return (int32_t)s;
}

/* One flag per number 0..n, in static storage and zeroed there; main keeps n at or below
   SIEVE_MAX. */
static int32_t composite[SIEVE_MAX + 1];

static double cpu_seconds(void);
/* Summed over every pass; it stays 0 when reps is 0 or less. */
static double sieve_seconds;

static int32_t sieve(int32_t n, int32_t reps) {
    int32_t total = 0;
    for (int32_t r = 0; r < reps; ++r) {
        /* Only flags 0..n are cleared, which is all a pass reads. */
        memset(composite, 0, ((size_t)n + 1) * sizeof composite[0]);
        const double t0 = cpu_seconds();
        int32_t count = 0;
        /* With n at most SIEVE_MAX, i stays near 3163, so neither i * i nor j + i can overflow
           int32. */
        for (int32_t i = 2; i * i <= n; ++i)
            if (!composite[i])
                for (int32_t j = i * i; j <= n; j += i) composite[j] = 1;
        /* Counts primes up to n: for n = 10 that is 2, 3, 5, 7, giving 4, and reps = 3 then
           returns 12. For n = 0 or 1 the count is 0. */
        for (int32_t i = 2; i <= n; ++i)
            if (!composite[i]) ++count;
        sieve_seconds += cpu_seconds() - t0;
        total += count;
    }
    return total;
}

static int32_t weighted_sum(int32_t a, int32_t b, int32_t c, int32_t d) {
    return (int32_t)((uint32_t)a + 2u * (uint32_t)b + 3u * (uint32_t)c + 4u * (uint32_t)d);
}
/* Because the pointer is volatile, it is read again on every call, so weighted_sum cannot be
   inlined into the loop. */
static int32_t (*volatile bound_native)(int32_t, int32_t, int32_t, int32_t) = weighted_sum;

static int32_t natives(int32_t n) {
    uint32_t s = 0;
    /* Each call returns i + 2 + 6 + 12 = i + 20, so n = 3 gives 21 + 22 + 23 = 66. */
    for (int64_t i = 1; i <= n; ++i) s += (uint32_t)bound_native((int32_t)i, 1, 2, 3);
    return (int32_t)s;
}

#define MATRIX_MAX 100

/* mat_c is flat with a row stride of MATRIX_MAX whatever n is, so index i * MATRIX_MAX + j is in
   range for any n that main accepts. */
static int32_t mat_a[MATRIX_MAX][MATRIX_MAX], mat_b[MATRIX_MAX][MATRIX_MAX], mat_c[MATRIX_MAX * MATRIX_MAX];

static int32_t matmul(int32_t n, int32_t reps) {
    /* The inputs are filled once, so every rep computes the same product and adds the same amount
       to total. */
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j) {
            mat_a[i][j] = i - j;
            mat_b[i][j] = 2 * j + i - 3;
        }
    uint32_t total = 0;
    for (int32_t r = 0; r < reps; ++r) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                uint32_t s = 0;
                for (int32_t k = 0; k < n; ++k) s += (uint32_t)mat_a[i][k] * (uint32_t)mat_b[k][j];
                mat_c[i * MATRIX_MAX + j] = (int32_t)s;
            }
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j)
                total += (uint32_t)mat_c[i * MATRIX_MAX + j] * (uint32_t)(i + j + 1);
    }
    return (int32_t)total;
}

static int32_t strings(int32_t n) {
    char line[128] = "", num[12];
    int32_t total = 0;
    for (int32_t i = 0; i < n; ++i) {
        snprintf(num, sizeof num, "%d", i);
        /* Room is kept for ", ", the number and the NUL. A 125-character line with a 1-character
           number flushes, because 125 + 1 + 3 = 129 >= 128. */
        if (strlen(line) + strlen(num) + 3 >= sizeof line) { /* full: count it and start again */
            const char* at = strstr(line, "99");
            /* Adds the flushed line's length plus the offset of its first "99", or minus 1 when
               there is none. */
            total += (int32_t)strlen(line) + (at ? (int32_t)(at - line) : -1);
            line[0] = '\0';
        }
        /* The separator goes only after an existing number, so a fresh line starts with a bare
           number. */
        if (line[0]) strcat(line, ", ");
        strcat(line, num);
    }
    return total + (int32_t)strlen(line);
}

/* The position in this table is the case number in the switch of commands, and the loop there
   searches exactly 12 entries. */
static const char* const commands_names[] = {"/help", "/kill", "/heal", "/armour", "/goto",    "/tp",
                                             "/me",   "/pm",   "/give", "/car",    "/weather", "/time"};
/* The 16 lines are cycled by it % 16. "/Armour" and "/HEAL" are matched case-insensitively, and
   "/unknown" falls to default. */
static const char* const commands_lines[] = {
    "/heal 25", "/me waves",   "/goto 12", "/time 7", "/weather 3", "/kill",    "/help",       "/give 31",
    "/car 411", "/Armour 100", "/pm 4 hi", "/tp 1",   "/unknown 1", "/HEAL 60", "/weather 19", "/time 23"};

static int32_t wordlen(const char* line) {
    int32_t i = 0;
    while (line[i] > ' ') ++i;
    return i;
}

static int iscmd(const char* line, int32_t len, const char* cmd) {
    for (int32_t i = 0; i < len; ++i) {
        int c = line[i];
        /* Only the line is lowercased, so each name in commands_names must be lowercase. */
        if (c >= 'A' && c <= 'Z') c += 32;
        if (c != cmd[i]) return 0;
    }
    /* The match must end where the name ends: "/t" against "/tp" matches two characters but cmd[2]
       is 'p', so it fails. */
    return cmd[len] == 0;
}

static int32_t numarg(const char* line, int32_t from) {
    int32_t i = from, v = 0;
    while (line[i] == ' ') ++i;
    while (line[i] >= '0' && line[i] <= '9') v = v * 10 + line[i++] - '0';
    return v;
}

static int32_t commands(int32_t n) {
    /* These state values carry across iterations, so the result depends on the order of the lines. */
    int32_t health = 100, armour = 0, place = 0, hour = 0, weather = 0, car = 0, money = 0, total = 0;
    for (int32_t it = 0; it < n; ++it) {
        const char* line = commands_lines[it % 16];
        const int32_t len = wordlen(line);
        int32_t cmd = -1;
        for (int32_t c = 0; c < 12; ++c)
            if (iscmd(line, len, commands_names[c])) {
                cmd = c;
                break;
            }
        const int32_t arg = numarg(line, len);
        switch (cmd) {
            case 0: total++; break;
            case 1: health = 0; break;
            case 2:
                health += arg;
                /* Healing is capped at 100, and /kill sets health to 0 beforehand. */
                if (health > 100) health = 100;
                break;
            case 3: armour = arg; break;
            case 4: place = arg; break;
            case 5: place += arg; break;
            case 6: total += 2; break;
            case 7: total += arg; break;
            case 8: money += arg * 10; break;
            case 9: car = arg; break;
            case 10: weather = arg; break;
            case 11: hour = arg % 24; break;
            default: total--; break;
        }
        /* Added every iteration, including unknown commands. */
        total += health + place;
    }
    return total + armour + money + car + weather + hour;
}

#define FLOYD_MAX 64

static int32_t floyd_d[FLOYD_MAX][FLOYD_MAX];

static int32_t floyd(int32_t n, int32_t reps) {
    uint32_t total = 0;
    for (int32_t r = 0; r < reps; ++r) {
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) floyd_d[i][j] = (i * 7 + j * 13 + r) % 31 + 1;
        /* k must be the outermost loop: after step k, each distance allows intermediate nodes 0..k
           only. */
        for (int32_t k = 0; k < n; ++k)
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j) {
                    const int32_t t = floyd_d[i][k] + floyd_d[k][j];
                    if (t < floyd_d[i][j]) floyd_d[i][j] = t;
                }
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) total += (uint32_t)floyd_d[i][j];
    }
    return (int32_t)total;
}

/* A ring of the last 64 seeds. It is static, so it keeps values across reps, and head wraps with &
   63. */
static int32_t histogram_recent[64], histogram_head;

static int32_t histogram(int32_t n, int32_t reps) {
    uint32_t total = 0;
    for (int32_t r = 0; r < reps; ++r) {
        int32_t counts[16][16] = {{0}};
        int32_t seed = r + 1;
        for (int32_t i = 0; i < n; ++i) {
            /* 65536 * 75 + 74 fits in int32, so seed stays in 0..65536 without overflow. */
            seed = (seed * 75 + 74) % 65537;
            const int32_t row = seed & 15, col = (seed + i) & 15;
            counts[row][col]++;
            /* The mirrored cell gets seed & 3, which is 0..3, rather than 1. */
            counts[col][row] += seed & 3;
            histogram_recent[histogram_head] = seed;
            histogram_head = (histogram_head + 1) & 63;
        }
        for (int32_t a = 0; a < 16; ++a)
            for (int32_t b = 0; b < 16; ++b) total += (uint32_t)counts[a][b] * (uint32_t)(a + b + 1);
    }
    /* When fewer than 64 seeds were produced over all reps, the unwritten slots add 0. */
    for (int32_t q = 0; q < 64; ++q) total += (uint32_t)histogram_recent[q];
    return (int32_t)total;
}

static int32_t dot(const int32_t* a, const int32_t* b, int32_t n) {
    uint32_t s = 0;
    for (int32_t i = 0; i < n; ++i) s += (uint32_t)a[i] * (uint32_t)b[i];
    return (int32_t)s;
}

static void axpy(int32_t y[64], const int32_t x[64], int32_t k) {
    for (int32_t i = 0; i < 64; ++i) y[i] += k * x[i];
}

static int32_t argarrays(int32_t reps) {
    /* Reset on every call, so the result depends only on reps. */
    static int32_t va[64], vb[64];
    for (int32_t i = 0; i < 64; ++i) {
        va[i] = i % 7 - 3;
        vb[i] = i * 5 % 11 - 5;
    }
    uint32_t total = 0;
    for (int32_t r = 0; r < reps; ++r) {
        total += (uint32_t)dot(va, vb, 64);
        /* k is +1 on even r and -1 on odd r, so va swings back to its start every two reps and dot
           alternates between two values. */
        axpy(va, vb, 1 - (r & 1) * 2);
    }
    return (int32_t)total;
}

static int parse(const char* text, int32_t* out) {
    char* end = NULL;
    errno = 0;
    long long v = strtoll(text, &end, 10);
    /* Rejects empty text, trailing characters such as "12x", and values outside int32; leading
       whitespace is skipped by strtoll. */
    if (errno != 0 || end == text || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
    *out = (int32_t)v;
    return 1;
}

static double cpu_seconds(void) {
    struct timespec ts;
    /* CPU time of the process, not wall time. */
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    /* a[1] defaults to 1, so a missing reps argument means a single pass. */
    int32_t a[2] = {0, 1};
    int nargs = argc - 2;
    /* argc is checked first, so argv[2] exists before parse reads it; nargs must be 1 or 2. */
    if (argc < 3 || nargs > 2 || !parse(argv[2], &a[0]) || (nargs == 2 && !parse(argv[3], &a[1]))) {
        fprintf(
            stderr,
            "usage: %s fib|sum|sieve|natives|matmul|strings|commands|floyd|histogram|argarrays <n> [reps]\n",
            argv[0]);
        return 2;
    }
    const char* w = argv[1];
    /* Only the workloads with fixed arrays bound n; the others take any int32, and a negative n
       simply skips their loops. */
    if (strcmp(w, "sieve") == 0 && (a[0] < 0 || a[0] > SIEVE_MAX)) {
        fprintf(stderr, "%s: sieve size must be 0..%d\n", argv[0], SIEVE_MAX);
        return 2;
    }
    if (strcmp(w, "matmul") == 0 && (a[0] < 0 || a[0] > MATRIX_MAX)) {
        fprintf(stderr, "%s: matrix size must be 0..%d\n", argv[0], MATRIX_MAX);
        return 2;
    }
    if (strcmp(w, "floyd") == 0 && (a[0] < 0 || a[0] > FLOYD_MAX)) {
        fprintf(stderr, "%s: node count must be 0..%d\n", argv[0], FLOYD_MAX);
        return 2;
    }
    int32_t result;
    double t0 = cpu_seconds();
    if (strcmp(w, "fib") == 0)
        result = fib(a[0]);
    else if (strcmp(w, "sum") == 0)
        result = sum(a[0]);
    else if (strcmp(w, "sieve") == 0)
        result = sieve(a[0], a[1]); /* times itself: see sieve_seconds */
    else if (strcmp(w, "natives") == 0)
        result = natives(a[0]);
    else if (strcmp(w, "matmul") == 0)
        result = matmul(a[0], a[1]);
    else if (strcmp(w, "strings") == 0)
        result = strings(a[0]);
    else if (strcmp(w, "commands") == 0)
        result = commands(a[0]);
    else if (strcmp(w, "floyd") == 0)
        result = floyd(a[0], a[1]);
    else if (strcmp(w, "histogram") == 0)
        result = histogram(a[0], a[1]);
    else if (strcmp(w, "argarrays") == 0)
        result = argarrays(a[0]);
    else {
        fprintf(stderr, "%s: unknown workload %s\n", argv[0], w);
        return 2;
    }
    double t1 = cpu_seconds();
    printf("%" PRId32 " %.6f\n", result, strcmp(w, "sieve") == 0 ? sieve_seconds : t1 - t0);
    return 0;
}
