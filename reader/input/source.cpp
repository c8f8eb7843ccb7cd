#include "reader/input/source.h"

#include "reader/errors.h"
#include "reader/input/decompress.h"
#include "reader/input/mailbox_start.h"
#include "reader/system/system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <vector>

namespace xmbox::internal {

namespace {

constexpr size_t kChunkBytes = 1 << 16;

// A file open for reading, closed with the source.
class FileSource : public Source {
  public:
    FileSource(std::FILE *stream, uint64_t size, std::string name)
        : Source(size, std::move(name)), stream_(stream) {
        // Reads go straight to the file: the module buffers them itself.
        std::setvbuf(stream_, nullptr, _IONBF, 0);
    }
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

class MemorySource : public Source {
  public:
    MemorySource(const void *data, size_t size, std::string name)
        : Source(size, std::move(name)), data_(static_cast<const char *>(data)) {}

    int ReadAt(uint64_t offset, void *buffer, size_t size, size_t *got) override {
        *got = 0;
        if (offset >= this->size()) return 0;
        uint64_t left = this->size() - offset;
        *got = left < size ? static_cast<size_t>(left) : size;
        std::memcpy(buffer, data_ + offset, *got);
        return 0;
    }

  private:
    const char *data_;
};

[[noreturn]] void NotAMailbox(const std::string &name, const StartCheck &check) {
    throw Failure(XMBOX_INPUT, name,
                  "is not a mailbox: its first line should begin with \"From \", and it "
                  "begins with " +
                      check.Begins());
}

// The bytes of an input that cannot be read at an offset, or must be
// decompressed first, copied into an unnamed temporary file as they
// come, and checked as they come: an input that is no mailbox is refused
// after its first line, not after its end.
class Spool {
  public:
    Spool(const std::string &name, const Intake &intake) : name_(name), intake_(intake) {
        errno = 0;
        file_ = sys::CreateTemporary();
        if (file_ == nullptr) {
            throw Failure(
                XMBOX_INPUT, name,
                "cannot create a temporary file to hold it: " + ErrnoText(ErrnoOr(EIO)));
        }
    }
    ~Spool() {
        if (file_ != nullptr) std::fclose(file_);
    }

    bool Put(const char *data, size_t size) {
        if (intake_.checked && !check_.decided() && check_.Feed(data, size) &&
            !check_.mailbox())
            NotAMailbox(name_, check_);
        errno = 0;
        if (std::fwrite(data, 1, size, file_) != size) Fail();
        total_ += size;
        return true;
    }

    std::unique_ptr<Source> Finish() {
        if (intake_.checked) {
            check_.Finish();
            if (!check_.mailbox()) NotAMailbox(name_, check_);
        }
        errno = 0;
        if (std::fflush(file_) != 0) Fail();
        auto source = std::make_unique<FileSource>(file_, total_, name_);
        file_ = nullptr;
        if (intake_.checked) source->SetStart(check_.start());
        return source;
    }

  private:
    [[noreturn]] void Fail() {
        throw Failure(XMBOX_INPUT, name_,
                      "cannot hold it in a temporary file: " + ErrnoText(ErrnoOr(EIO)));
    }

    std::string name_;
    Intake intake_;
    std::FILE *file_ = nullptr;
    StartCheck check_;
    uint64_t total_ = 0;
};

// Pulls an input's bytes in order: the first few, looked at to tell its
// format, come again first.
class Puller {
  public:
    explicit Puller(Pull pull) : pull_(std::move(pull)) {}

    // The first bytes, up to kMagicBytes (fewer at the end).
    const std::string &Head() {
        if (!headRead_) {
            headRead_ = true;
            char buffer[kMagicBytes];
            while (head_.size() < kMagicBytes) {
                size_t n = pull_(buffer, kMagicBytes - head_.size());
                if (n == 0) break;
                head_.append(buffer, n);
            }
        }
        return head_;
    }
    size_t operator()(char *buffer, size_t size) {
        Head();
        if (given_ < head_.size()) {
            size_t n = std::min(size, head_.size() - given_);
            std::memcpy(buffer, head_.data() + given_, n);
            given_ += n;
            return n;
        }
        return pull_(buffer, size);
    }

  private:
    Pull pull_;
    std::string head_;
    bool headRead_ = false;
    size_t given_ = 0;
};

// Copies what pull gives, to its end (decompressed when it is
// compressed), into a spool, and answers it as a source.
std::unique_ptr<Source> Spooled(const std::string &name, const Intake &intake, Pull pull) {
    Puller puller(std::move(pull));
    const std::string &head = puller.Head();
    Compression format = Sniff(head.data(), head.size());
    Spool spool(name, intake);
    auto put = [&](const char *data, size_t size) { return spool.Put(data, size); };
    if (format != Compression::kNone) {
        Decompress(format, name, std::ref(puller), put);
    } else {
        std::vector<char> chunk(kChunkBytes);
        for (size_t n; (n = puller(chunk.data(), chunk.size())) > 0;) put(chunk.data(), n);
    }
    std::unique_ptr<Source> source = spool.Finish();
    source->SetCompression(CompressionName(format));
    return source;
}

// A source read at offsets: decompressed into a spool when it is
// compressed, else checked in place.
std::unique_ptr<Source> Taken(std::unique_ptr<Source> raw, const Intake &intake) {
    uint64_t at = 0;
    auto pull = [&](char *buffer, size_t size) -> size_t {
        size_t got = 0;
        int e = raw->ReadAt(at, buffer, size, &got);
        if (e != 0) throw Failure(XMBOX_INPUT, raw->name(), "read failed: " + ErrnoText(e));
        at += got;
        return got;
    };
    char head[kMagicBytes];
    size_t headSize = pull(head, sizeof head);
    at = 0;
    if (Sniff(head, headSize) != Compression::kNone) return Spooled(raw->name(), intake, pull);
    if (!intake.checked) return raw;
    StartCheck check;
    std::vector<char> chunk(kChunkBytes);
    bool more = true;
    while (more && !check.decided()) {
        size_t n = pull(chunk.data(), chunk.size());
        more = n > 0;
        check.Feed(chunk.data(), n);
    }
    check.Finish();
    if (!check.mailbox()) NotAMailbox(raw->name(), check);
    raw->SetStart(check.start());
    return raw;
}

Pull StreamPull(std::FILE *from, const std::string &name) {
    return [from, name](char *buffer, size_t size) -> size_t {
        errno = 0;
        size_t n = std::fread(buffer, 1, size, from);
        if (n == 0 && std::ferror(from))
            throw Failure(XMBOX_INPUT, name, "read failed: " + ErrnoText(ErrnoOr(EIO)));
        return n;
    };
}

std::unique_ptr<Source> SpoolStream(std::FILE *from, const std::string &name,
                                    const Intake &intake) {
    std::unique_ptr<Source> spooled;
    try {
        spooled = Spooled(name, intake, StreamPull(from, name));
    } catch (...) {
        std::fclose(from);
        throw;
    }
    std::fclose(from);
    return spooled;
}

}  // namespace

std::unique_ptr<Source> OpenPath(const std::string &path, const Intake &intake) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::file_status st = fs::status(path, ec);
    if (ec) throw Failure(XMBOX_INPUT, path, ErrnoText(ec.value()));
    if (fs::is_directory(st)) throw Failure(XMBOX_INPUT, path, "is a directory");
    errno = 0;
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) throw Failure(XMBOX_INPUT, path, ErrnoText(ErrnoOr(EIO)));
    // A pipe or device: hold it where the module can seek.
    if (!fs::is_regular_file(st)) return SpoolStream(file, path, intake);
    uint64_t size = fs::file_size(path, ec);
    if (ec) size = 0;
    return Taken(std::make_unique<FileSource>(file, size, path), intake);
}

std::unique_ptr<Source> OpenDescriptor(int fd, const std::string &name, const Intake &intake) {
    bool regular = false;
    uint64_t size = 0;
    int error = 0;
    std::FILE *file = sys::DuplicateDescriptor(fd, &regular, &size, &error);
    if (file == nullptr) throw Failure(XMBOX_INPUT, name, ErrnoText(error));
    if (regular) return Taken(std::make_unique<FileSource>(file, size, name), intake);
    return SpoolStream(file, name, intake);
}

std::unique_ptr<Source> OpenMemory(const void *data, size_t size, const std::string &name,
                                   const Intake &intake) {
    return Taken(std::make_unique<MemorySource>(data, size, name), intake);
}

std::unique_ptr<Source> OpenStream(xmbox_read_fn read, void *user, const std::string &name,
                                   const Intake &intake) {
    return Spooled(name, intake, [read, user, name](char *buffer, size_t size) -> size_t {
        long long n = read(user, buffer, size);
        if (n < 0) {
            int e = n < -0x7FFF ? EIO : static_cast<int>(-n);
            throw Failure(XMBOX_INPUT, name, "read failed: " + ErrnoText(e));
        }
        if (static_cast<unsigned long long>(n) > size)
            throw Failure(XMBOX_INPUT, name, "read failed: it answered more than it was asked");
        return static_cast<size_t>(n);
    });
}

}  // namespace xmbox::internal
