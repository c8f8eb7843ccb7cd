/*
 * Turns a path, a descriptor, a block of memory or a read callback into a Source that can be read
 * at any offset. Regular files are read in place and memory is served without a copy; everything
 * else is drained to its end by Spool into a temporary file, which then becomes a FileSource.
 * Opening reports failure by throwing, reading by an errno value. A FILE belongs to the function
 * that opened it until a FileSource takes it over, so failure paths before that close it
 * themselves.
 */
#include "reader/source.h"

#include "reader/errors.h"
#include "reader/system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace xmbox::internal {

namespace {

// Stdio may fail without setting errno, so callers zero it first and name a fallback. In
// SpoolStream a plain -errno of 0 would pass for the end of the input.
int ErrnoOr(int fallback) { return errno != 0 ? errno : fallback; }

// A file open for reading, closed with the source.
class FileSource : public Source {
  public:
    FileSource(std::FILE *stream, uint64_t size, std::string name)
        : Source(size, std::move(name)), stream_(stream) {
        // Reads go straight to the file: the module buffers them itself.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
    // For a spooled source this also deletes the data, as a tmpfile vanishes when closed.
    ~FileSource() override { std::fclose(stream_); }

    int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) override {
#ifdef _WIN32
        // Windows reads at an offset by moving the stream's position.
        std::lock_guard<std::mutex> guard(lock_);
#endif
        return sys::ReadAt(stream_, offset, buffer, size, got);
    }

  private:
    std::FILE *stream_;
#ifdef _WIN32
    std::mutex lock_;
#endif
};

// Keeps only the pointer, so the caller's bytes must stay valid for as long as the source lives.
class MemorySource : public Source {
  public:
    MemorySource(const void *data, size_t size, std::string name)
        : Source(size, std::move(name)), data_(static_cast<const char *>(data)) {}

    int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) override {
        *got = 0;
        // Reading at or past the end succeeds with no bytes. The test also keeps the subtraction
        // below from wrapping.
        if (offset >= this->size()) return 0;
        // With 100 bytes in all, a request for 20 at offset 90 finds 10 left and gets 10.
        uint64_t left = this->size() - offset;
        *got = left < size ? static_cast<size_t>(left) : size;
        std::memcpy(buffer, data_ + offset, *got);
        return 0;
    }

  private:
    const char *data_;
};

// Copies what read gives, to its end, into an unnamed temporary file, and
// answers it as a source. read answers a count, 0 at the end, or a
// negative errno value.
template <typename Read>
std::unique_ptr<Source> Spool(const std::string &name, Read &&read) {
    std::FILE *spool = std::tmpfile();
    if (spool == nullptr) {
        throw Failure(XMBOX_INPUT, name,
                      "cannot create a temporary file to hold it: " + ErrnoText(ErrnoOr(EIO)));
    }
    // Always throws, so the code after a call to it runs only when the step went well.
    auto fail = [&](const std::string &reason) {
        std::fclose(spool);
        throw Failure(XMBOX_INPUT, name, reason);
    };
    std::vector<char> chunk(1 << 16);
    uint64_t total = 0;
    for (;;) {
        long long n = read(chunk.data(), chunk.size());
        if (n < 0) fail("read failed: " + ErrnoText(static_cast<int>(-n)));
        if (n == 0) break;
        // Checked before the write, since a larger count would make fwrite read past the chunk.
        if (static_cast<unsigned long long>(n) > chunk.size())
            fail("read failed: it answered more than it was asked");
        errno = 0;
        if (std::fwrite(chunk.data(), 1, static_cast<size_t>(n), spool) !=
            static_cast<size_t>(n))
            fail("cannot hold it in a temporary file: " + ErrnoText(ErrnoOr(EIO)));
        total += static_cast<uint64_t>(n);
    }
    errno = 0;
    // A write error such as a full disk may show only once stdio's buffer is pushed out.
    if (std::fflush(spool) != 0)
        fail("cannot hold it in a temporary file: " + ErrnoText(ErrnoOr(EIO)));
    // The copied total becomes the size, and the FileSource now owns the stream.
    return std::make_unique<FileSource>(spool, total, name);
}

std::unique_ptr<Source> SpoolStream(std::FILE *from, const std::string &name) {
    return Spool(name, [from](char *buffer, size_t size) -> long long {
        errno = 0;
        size_t n = std::fread(buffer, 1, size, from);
        // Bytes read before an error are handed over first; the error flag stays set, so a later
        // read that yields nothing reports it. The stream stays open for the caller to close.
        if (n == 0 && std::ferror(from)) return -ErrnoOr(EIO);
        return static_cast<long long>(n);
    });
}

}  // namespace

std::unique_ptr<Source> OpenPath(const std::string &path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec) throw Failure(XMBOX_INPUT, path, ErrnoText(ec.value()));
    // Some platforms let fopen open a directory and fail only at the first read, so it is refused
    // here.
    if (fs::is_directory(st)) throw Failure(XMBOX_INPUT, path, "is a directory");
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw Failure(XMBOX_INPUT, path, ErrnoText(ErrnoOr(EIO)));
    if (!fs::is_regular_file(st)) {
        // A pipe or device: hold it where the module can seek.
        std::unique_ptr<Source> spooled;
        try {
            spooled = SpoolStream(file, path);
        } catch (...) {
            // The copy failed and no source owns the file, so it is closed before the error goes
            // on.
            std::fclose(file);
            throw;
        }
        std::fclose(file);
        return spooled;
    }
    uint64_t size = fs::file_size(path, ec);
    // Not fatal: FileSource::ReadAt does not limit its reads by this size.
    if (ec) size = 0;
    return std::make_unique<FileSource>(file, size, path);
}

std::unique_ptr<Source> OpenDescriptor(int fd, const std::string &name) {
    bool regular = false;
    uint64_t size = 0;
    int error = 0;
    std::FILE *file = sys::DuplicateDescriptor(fd, &regular, &size, &error);
    if (file == nullptr) throw Failure(XMBOX_INPUT, name, ErrnoText(error));
    // The source takes over the stream here; on the way below it is only copied from, and closed
    // whether or not the copy succeeds.
    if (regular) return std::make_unique<FileSource>(file, size, name);
    std::unique_ptr<Source> spooled;
    try {
        spooled = SpoolStream(file, name);
    } catch (...) {
        std::fclose(file);
        throw;
    }
    std::fclose(file);
    return spooled;
}

std::unique_ptr<Source> OpenMemory(const void *data, size_t size, const std::string &name) {
    return std::make_unique<MemorySource>(data, size, name);
}

// The callback is read to its end before this returns, so neither it nor user is kept afterwards.
std::unique_ptr<Source> OpenStream(xmbox_read_fn read, void *user, const std::string &name) {
    return Spool(name, [read, user](char *buffer, size_t size) -> long long {
        long long n = read(user, buffer, size);
        // Keeps the value within what Spool can negate and narrow to int: -5 passes as it is,
        // -40000 becomes -EIO.
        if (n < 0 && n < -0x7FFF) return -EIO;
        return n;
    });
}

}  // namespace xmbox::internal
