/*
 * Measures what a folder's entries occupy on disk. diskUsage() lists the folder and calls walk()
 * for each subdirectory it can open on the same file system; walk() recurses and sums allocated
 * blocks. The budget and the unreadable count are passed by reference, so all walks share them,
 * and a budget below zero marks the result as truncated.
 */
#include "DiskUsage.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ph::agent {

using namespace protocol;

namespace {

int64_t walk(int dirFd, dev_t dev, int depth, int64_t &budget, int64_t &unreadable, const std::atomic<bool> &stop)
{
    // On success the stream owns dirFd and closedir() closes it; only a failure leaves it to be
    // closed here.
    DIR *d = fdopendir(dirFd);
    if (!d) {
        close(dirFd);
        ++unreadable;
        return 0;
    }
    int64_t total = 0;
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        // With the shared budget below zero, the enclosing walks stop at their next entry too, and
        // the partial sums are kept.
        if (--budget < 0 || stop)
            break;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Counts allocated space, not file length: 8 blocks are 4096 bytes, and a sparse file adds
        // only what it occupies.
        total += int64_t(st.st_blocks) * 512;
        // Each level keeps a directory open, so the depth limit also bounds the descriptors in
        // use. A directory not entered still counts its own blocks.
        if (S_ISDIR(st.st_mode) && st.st_dev == dev && depth < 64) {
            // O_NOFOLLOW makes this fail if the entry was replaced by a link after fstatat().
            const int fd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) {
                ++unreadable;
                continue;
            }
            total += walk(fd, dev, depth + 1, budget, unreadable, stop);
        }
    }
    closedir(d);
    return total;
}

} // namespace

DirUsage diskUsage(const std::string &path)
{
    DirUsage u;
    u.path = path;
    int64_t budget = 2'000'000; // entries; a bigger tree is reported as truncated
    int64_t unreadable = 0;
    std::atomic<bool> stop{false};
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        u.unreadable = 1;
        return u;
    }
    struct stat top {};
    fstat(fd, &top);
    DIR *d = fdopendir(fd);
    if (!d) {
        close(fd);
        u.unreadable = 1;
        return u;
    }
    while (dirent *e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        struct stat st {};
        if (fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        DirEntry entry;
        entry.name = e->d_name;
        entry.bytes = int64_t(st.st_blocks) * 512;
        if (S_ISDIR(st.st_mode)) {
            entry.dir = true;
            if (st.st_dev == top.st_dev) {
                const int cfd = openat(dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (cfd < 0)
                    ++unreadable;
                else
                    entry.bytes += walk(cfd, top.st_dev, 1, budget, unreadable, stop);
            }
        }
        u.totalBytes += entry.bytes;
        u.entries.push_back(std::move(entry));
    }
    closedir(d);
    std::sort(u.entries.begin(), u.entries.end(),
              [](const DirEntry &a, const DirEntry &b) { return a.bytes > b.bytes; });
    // Cut after sorting, so the largest 200 stay; totalBytes still includes the dropped ones.
    if (u.entries.size() > 200)
        u.entries.resize(200);
    if (unreadable > 0)
        u.unreadable = unreadable;
    if (budget < 0)
        u.truncated = true;
    return u;
}

} // namespace ph::agent
