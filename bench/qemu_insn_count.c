/* Exact guest instruction counts for qemu-user (plugin API version 1, qemu 7.2).
 *
 *   qemu-i386 -plugin qemu_insn_count.so,out=FILE[,ranges=FILE] PROGRAM ARGS...
 *
 * Writes "total N" to out (standard error without it) when the guest exits. With ranges,
 * a file of lines "NAME START END" (hexadecimal addresses, END exclusive, ranges sorted
 * and disjoint), it also writes "NAME N" per range: the instructions executed there.
 *
 * Every instruction gets its own inline add when its block is translated. Counting per
 * block would be cheaper, but qemu 7.2 cuts a block before an instruction that crosses a
 * page and then counts that instruction in both blocks.
 *
 * Debian ships no qemu-plugin.h, so the few API functions used are declared here. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef uint64_t qemu_plugin_id_t;
typedef struct qemu_info_t qemu_info_t;
struct qemu_plugin_tb;
struct qemu_plugin_insn;
enum qemu_plugin_op { QEMU_PLUGIN_INLINE_ADD_U64 };

typedef void (*qemu_plugin_vcpu_tb_trans_cb_t)(qemu_plugin_id_t id, struct qemu_plugin_tb *tb);
typedef void (*qemu_plugin_udata_cb_t)(qemu_plugin_id_t id, void *userdata);

void qemu_plugin_register_vcpu_tb_trans_cb(qemu_plugin_id_t id, qemu_plugin_vcpu_tb_trans_cb_t cb);
size_t qemu_plugin_tb_n_insns(const struct qemu_plugin_tb *tb);
struct qemu_plugin_insn *qemu_plugin_tb_get_insn(const struct qemu_plugin_tb *tb, size_t idx);
uint64_t qemu_plugin_insn_vaddr(const struct qemu_plugin_insn *insn);
void qemu_plugin_register_vcpu_insn_exec_inline(struct qemu_plugin_insn *insn, enum qemu_plugin_op op, void *ptr,
                                                uint64_t imm);
void qemu_plugin_register_atexit_cb(qemu_plugin_id_t id, qemu_plugin_udata_cb_t cb, void *userdata);

__attribute__((visibility("default"))) int qemu_plugin_version = 1;

enum { MAX_RANGES = 4096 };

struct range {
    char name[96];
    uint64_t start, end;
};

static struct range ranges[MAX_RANGES];
static uint64_t range_counts[MAX_RANGES];
static int range_count;
static uint64_t total_count;
static char out_path[4096];

/* Index of the range holding addr, or -1. */
static int find_range(uint64_t addr) {
    int low = 0, high = range_count - 1;
    while (low <= high) {
        const int mid = (low + high) / 2;
        if (addr < ranges[mid].start) {
            high = mid - 1;
        } else if (addr >= ranges[mid].end) {
            low = mid + 1;
        } else {
            return mid;
        }
    }
    return -1;
}

static void on_translate(qemu_plugin_id_t id, struct qemu_plugin_tb *tb) {
    (void)id;
    const size_t n = qemu_plugin_tb_n_insns(tb);
    for (size_t i = 0; i < n; ++i) {
        struct qemu_plugin_insn *insn = qemu_plugin_tb_get_insn(tb, i);
        qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &total_count, 1);
        if (range_count > 0) {
            const int r = find_range(qemu_plugin_insn_vaddr(insn));
            if (r >= 0) qemu_plugin_register_vcpu_insn_exec_inline(insn, QEMU_PLUGIN_INLINE_ADD_U64, &range_counts[r], 1);
        }
    }
}

static void on_guest_exit(qemu_plugin_id_t id, void *userdata) {
    (void)id;
    (void)userdata;
    FILE *out = out_path[0] ? fopen(out_path, "w") : stderr;
    if (out == NULL) {
        perror(out_path);
        return;
    }
    fprintf(out, "total %llu\n", (unsigned long long)total_count);
    for (int r = 0; r < range_count; ++r) fprintf(out, "%s %llu\n", ranges[r].name, (unsigned long long)range_counts[r]);
    if (out != stderr) fclose(out);
}

static int read_ranges(const char *path) {
    FILE *in = fopen(path, "r");
    if (in == NULL) {
        perror(path);
        return -1;
    }
    unsigned long long start, end;
    char name[96];
    while (range_count < MAX_RANGES && fscanf(in, "%95s %llx %llx", name, &start, &end) == 3) {
        struct range *r = &ranges[range_count];
        if (start >= end || (range_count > 0 && start < ranges[range_count - 1].end)) {
            fprintf(stderr, "qemu_insn_count: %s: ranges must be sorted, disjoint and non-empty (%s)\n", path, name);
            fclose(in);
            return -1;
        }
        strcpy(r->name, name);
        r->start = start;
        r->end = end;
        ++range_count;
    }
    const int complete = feof(in) || range_count < MAX_RANGES;
    fclose(in);
    if (!complete) {
        fprintf(stderr, "qemu_insn_count: %s: more than %d ranges\n", path, MAX_RANGES);
        return -1;
    }
    return 0;
}

__attribute__((visibility("default"))) int qemu_plugin_install(qemu_plugin_id_t id, const qemu_info_t *info, int argc,
                                                               char **argv) {
    (void)info;
    for (int i = 0; i < argc; ++i) {
        if (strncmp(argv[i], "out=", 4) == 0 && strlen(argv[i] + 4) < sizeof out_path) {
            strcpy(out_path, argv[i] + 4);
        } else if (strncmp(argv[i], "ranges=", 7) == 0) {
            if (read_ranges(argv[i] + 7) != 0) return -1;
        } else {
            fprintf(stderr, "qemu_insn_count: unknown argument %s\n", argv[i]);
            return -1;
        }
    }
    qemu_plugin_register_vcpu_tb_trans_cb(id, on_translate);
    qemu_plugin_register_atexit_cb(id, on_guest_exit, NULL);
    return 0;
}
