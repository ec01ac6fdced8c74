/* A disk in memory that records every request that changes it, for a power cut to be
 * replayed from (power_cut.py): each write with its data, each write with FUA, each zeroing
 * and each flush, in the order the disk completed them. Run by nbdkit's cc plugin:
 *
 *   nbdkit cc recording_disk.c size=64M log=FILE
 *
 * The log is a series of entries: one byte of kind ('W' write, 'U' write with FUA, 'Z' zeroes,
 * 'V' zeroes with FUA, 'F' flush), the offset (8 bytes, little-endian), the length (4 bytes), then for 'W' and
 * 'U' the bytes written. Each entry is in the file before the request completes. */
#define NBDKIT_API_VERSION 2
#include <errno.h>
#include <nbdkit-plugin.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define THREAD_MODEL NBDKIT_THREAD_MODEL_SERIALIZE_ALL_REQUESTS

static unsigned char *disk;
static int64_t size = -1;
static char *log_name;
static FILE *log_file;

static int recording_config(const char *key, const char *value) {
    if (strcmp(key, "size") == 0) {
        size = nbdkit_parse_size(value);
        return size < 0 ? -1 : 0;
    }
    if (strcmp(key, "log") == 0) {
        log_name = nbdkit_absolute_path(value);
        return log_name ? 0 : -1;
    }
    nbdkit_error("unknown parameter '%s'", key);
    return -1;
}

static int recording_get_ready(void) {
    if (size < 0 || !log_name) {
        nbdkit_error("size= and log= are needed");
        return -1;
    }
    disk = calloc(1, (size_t)size);
    log_file = fopen(log_name, "wb");
    if (!disk || !log_file) {
        nbdkit_error("%s: %m", log_name);
        return -1;
    }
    return 0;
}

static void *recording_open(int readonly) {
    (void)readonly;
    return NBDKIT_HANDLE_NOT_NEEDED;
}

static int64_t recording_get_size(void *handle) {
    (void)handle;
    return size;
}

static int recording_can_flush(void *handle) {
    (void)handle;
    return 1;
}

static int recording_can_fua(void *handle) {
    (void)handle;
    return NBDKIT_FUA_NATIVE;
}

static int recording_can_zero(void *handle) {
    (void)handle;
    return 1;
}

static int record(char kind, uint64_t offset, uint32_t count, const void *data) {
    unsigned char head[13];
    head[0] = (unsigned char)kind;
    for (int i = 0; i < 8; ++i) head[1 + i] = (unsigned char)(offset >> (8 * i));
    for (int i = 0; i < 4; ++i) head[9 + i] = (unsigned char)(count >> (8 * i));
    if (fwrite(head, 1, sizeof head, log_file) != sizeof head ||
        (data && fwrite(data, 1, count, log_file) != count) || fflush(log_file) != 0) {
        nbdkit_error("%s: %m", log_name);
        errno = EIO;
        return -1;
    }
    return 0;
}

static int recording_pread(void *handle, void *buf, uint32_t count, uint64_t offset,
                           uint32_t flags) {
    (void)handle;
    (void)flags;
    memcpy(buf, disk + offset, count);
    return 0;
}

static int recording_pwrite(void *handle, const void *buf, uint32_t count, uint64_t offset,
                            uint32_t flags) {
    (void)handle;
    memcpy(disk + offset, buf, count);
    return record(flags & NBDKIT_FLAG_FUA ? 'U' : 'W', offset, count, buf);
}

static int recording_zero(void *handle, uint32_t count, uint64_t offset, uint32_t flags) {
    (void)handle;
    memset(disk + offset, 0, count);
    return record(flags & NBDKIT_FLAG_FUA ? 'V' : 'Z', offset, count, NULL);
}

static int recording_flush(void *handle, uint32_t flags) {
    (void)handle;
    (void)flags;
    return record('F', 0, 0, NULL);
}

static struct nbdkit_plugin plugin = {
    .name = "recording",
    .config = recording_config,
    .get_ready = recording_get_ready,
    .open = recording_open,
    .get_size = recording_get_size,
    .can_flush = recording_can_flush,
    .can_fua = recording_can_fua,
    .can_zero = recording_can_zero,
    .pread = recording_pread,
    .pwrite = recording_pwrite,
    .zero = recording_zero,
    .flush = recording_flush,
};

NBDKIT_REGISTER_PLUGIN(plugin)
