#include "core/layers/zip_reader.h"

#include "core/layers/project_error.h"

#include <QFile>
#include <QLocale>
#include <QtEndian>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace vq {

namespace {

constexpr std::uint64_t MEBIBYTE = 1024 * 1024;
// Far above a saved project's directory (about a hundred bytes per entry), and the bound on what
// the names of the entries cost in memory, here and inside libzip.
constexpr std::uint64_t MAX_DIRECTORY_BYTES = 64 * MEBIBYTE;
// What all entries together may unpack to: a fixed allowance plus a multiple of what they hold
// packed, so that a small file cannot unpack to gigabytes while a large project still loads.
// Packed bytes are counted from the entries, which never overlap, so neither a hole in a sparse
// file nor many entries sharing one stream can raise the bound.
constexpr std::uint64_t UNPACK_ALLOWANCE = 256 * MEBIBYTE;
constexpr std::uint64_t UNPACK_RATIO = 4;
// Entries are read in pieces, so that memory follows what the stream really yields.
constexpr std::uint64_t READ_PIECE = 4 * MEBIBYTE;

constexpr quint32 END_SIGNATURE = 0x06054b50;
constexpr quint32 ZIP64_END_SIGNATURE = 0x06064b50;
constexpr quint32 ZIP64_LOCATOR_SIGNATURE = 0x07064b50;
constexpr quint32 CENTRAL_SIGNATURE = 0x02014b50;
constexpr quint32 LOCAL_SIGNATURE = 0x04034b50;
constexpr qsizetype END_RECORD_SIZE = 22;
constexpr qsizetype ZIP64_LOCATOR_SIZE = 20;
constexpr qsizetype ZIP64_END_RECORD_SIZE = 56;
constexpr qsizetype CENTRAL_HEADER_SIZE = 46;
constexpr qsizetype LOCAL_HEADER_SIZE = 30;
constexpr qsizetype MAX_COMMENT_SIZE = 0xffff;
constexpr quint16 ZIP64_EXTRA_ID = 0x0001;

QString system_reason(int error_number)
{
    return QString::fromLocal8Bit(std::strerror(error_number));
}

QString zip_reason(int zip_code)
{
    zip_error_t error;
    zip_error_init_with_code(&error, zip_code);
    const QString reason = QString::fromUtf8(zip_error_strerror(&error));
    zip_error_fini(&error);
    return reason;
}

[[noreturn]] void damaged(const QString &what)
{
    throw ProjectError(QStringLiteral("damaged ZIP archive: ") + what);
}

template <typename T> T little(const QByteArray &bytes, qsizetype at)
{
    return qFromLittleEndian<T>(reinterpret_cast<const uchar *>(bytes.constData() + at));
}

// An owned descriptor until libzip takes it.
class Descriptor
{
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(Descriptor &&other) noexcept : descriptor_(other.release()) {}
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int get() const { return descriptor_; }
    int release() { return std::exchange(descriptor_, -1); }

private:
    int descriptor_;
};

QByteArray read_at(int descriptor, std::uint64_t offset, std::uint64_t size)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t got =
            ::pread(descriptor, bytes.data() + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw ProjectError(
                QStringLiteral("the file cannot be read: %1").arg(system_reason(errno)));
        if (got == 0)
            break;
        done += std::uint64_t(got);
    }
    bytes.truncate(qsizetype(done));
    return bytes;
}

// A FIFO, a device or a socket is refused before anything could wait on it: opening a FIFO
// without a writer, or reading a device, would never end.
Descriptor open_regular_file(const QString &file, struct stat &status)
{
    const QByteArray native = QFile::encodeName(file);
    const auto cannot_open = [](int error_number) {
        return ProjectError(
            QStringLiteral("the file cannot be opened: %1").arg(system_reason(error_number)));
    };
    const auto not_regular = [] { return ProjectError(QStringLiteral("not a regular file")); };
    if (::stat(native.constData(), &status) == 0 && !S_ISREG(status.st_mode) &&
        !S_ISDIR(status.st_mode))
        throw not_regular();
    Descriptor descriptor(::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (descriptor.get() < 0)
        throw cannot_open(errno);
    if (::fstat(descriptor.get(), &status) != 0)
        throw cannot_open(errno);
    if (S_ISDIR(status.st_mode))
        throw cannot_open(EISDIR);
    if (!S_ISREG(status.st_mode))
        throw not_regular(); // replaced since the first look
    const int flags = ::fcntl(descriptor.get(), F_GETFL);
    if (flags < 0 || ::fcntl(descriptor.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw cannot_open(errno);
    return descriptor;
}

// Where the central directory lies and how many entries it declares.
struct Directory
{
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t entries = 0;
    // Where the directory must end: the end record, or the ZIP64 end record before it.
    std::uint64_t end = 0;
};

Directory read_end_record(int descriptor, std::uint64_t file_size)
{
    const std::uint64_t tail_size =
        std::min<std::uint64_t>(file_size, END_RECORD_SIZE + MAX_COMMENT_SIZE);
    const std::uint64_t tail_start = file_size - tail_size;
    const QByteArray tail = read_at(descriptor, tail_start, tail_size);
    // The last end record whose comment reaches the end of the file; failing that, the last one.
    qsizetype found = -1;
    for (qsizetype at = tail.size() - END_RECORD_SIZE; at >= 0; --at) {
        if (little<quint32>(tail, at) != END_SIGNATURE)
            continue;
        if (found < 0)
            found = at;
        if (at + END_RECORD_SIZE + little<quint16>(tail, at + 20) == tail.size()) {
            found = at;
            break;
        }
    }
    if (found < 0) {
        // An archive starts with an entry's local header: without its end, the file was cut.
        const QByteArray start = read_at(descriptor, 0, 4);
        if (start.size() == 4 && little<quint32>(start, 0) == LOCAL_SIGNATURE)
            damaged(QStringLiteral("its end is missing, the file may be cut short"));
        throw ProjectError(QStringLiteral("not a ZIP archive"));
    }

    const std::uint64_t end_position = tail_start + std::uint64_t(found);
    const quint16 disk = little<quint16>(tail, found + 4);
    const quint16 directory_disk = little<quint16>(tail, found + 6);
    const quint16 entries_here = little<quint16>(tail, found + 8);
    Directory directory{little<quint32>(tail, found + 16), little<quint32>(tail, found + 12),
                        little<quint16>(tail, found + 10), end_position};
    if (disk != directory_disk || entries_here != directory.entries)
        throw ProjectError(QStringLiteral("the archive is split over several files"));

    const bool wide = directory.entries == 0xffff || directory.size == 0xffffffffu ||
                      directory.offset == 0xffffffffu;
    if (!wide || end_position < std::uint64_t(ZIP64_LOCATOR_SIZE))
        return directory;
    const QByteArray locator =
        read_at(descriptor, end_position - ZIP64_LOCATOR_SIZE, ZIP64_LOCATOR_SIZE);
    if (locator.size() != ZIP64_LOCATOR_SIZE ||
        little<quint32>(locator, 0) != ZIP64_LOCATOR_SIGNATURE)
        return directory; // the values are what they say
    const std::uint64_t wide_end = little<quint64>(locator, 8);
    if (wide_end > end_position - ZIP64_LOCATOR_SIZE)
        damaged(QStringLiteral("the ZIP64 end record lies outside the file"));
    const QByteArray record = read_at(descriptor, wide_end, ZIP64_END_RECORD_SIZE);
    if (record.size() != ZIP64_END_RECORD_SIZE || little<quint32>(record, 0) != ZIP64_END_SIGNATURE)
        damaged(QStringLiteral("the ZIP64 end record is missing"));
    if (little<quint32>(record, 16) != little<quint32>(record, 20) ||
        little<quint64>(record, 24) != little<quint64>(record, 32))
        throw ProjectError(QStringLiteral("the archive is split over several files"));
    return {little<quint64>(record, 48), little<quint64>(record, 40), little<quint64>(record, 32),
            wide_end};
}

// One entry as the central directory describes it.
struct Entry
{
    QByteArray name;
    std::uint64_t local_offset = 0;
    std::uint64_t packed_size = 0;
};

void read_wide_values(const QByteArray &extra, std::uint64_t *values[], int count,
                      const QByteArray &name)
{
    for (qsizetype at = 0; at + 4 <= extra.size();) {
        const quint16 id = little<quint16>(extra, at);
        const quint16 length = little<quint16>(extra, at + 2);
        if (id == ZIP64_EXTRA_ID) {
            if (length < 8 * count || at + 4 + length > extra.size())
                damaged(QString::fromUtf8(name) + QStringLiteral(" has a short ZIP64 field"));
            for (int i = 0; i < count; ++i)
                *values[i] = little<quint64>(extra, at + 4 + 8 * i);
            return;
        }
        at += 4 + length;
    }
    damaged(QString::fromUtf8(name) + QStringLiteral(" lacks its ZIP64 field"));
}

std::vector<Entry> read_directory(int descriptor, const Directory &directory)
{
    const QByteArray bytes = read_at(descriptor, directory.offset, directory.size);
    std::vector<Entry> entries;
    entries.reserve(directory.entries);
    qsizetype at = 0;
    for (std::uint64_t i = 0; i < directory.entries; ++i) {
        if (at == bytes.size())
            damaged(QStringLiteral("the central directory holds %1 entries, not the %2 that its "
                                   "end record declares")
                        .arg(i)
                        .arg(directory.entries));
        if (at + CENTRAL_HEADER_SIZE > bytes.size())
            damaged(QStringLiteral("the central directory is cut short"));
        if (little<quint32>(bytes, at) != CENTRAL_SIGNATURE)
            damaged(QStringLiteral("entry %1 of the central directory is damaged").arg(i + 1));
        const quint16 name_length = little<quint16>(bytes, at + 28);
        const quint16 extra_length = little<quint16>(bytes, at + 30);
        const quint16 comment_length = little<quint16>(bytes, at + 32);
        const qsizetype record_size =
            CENTRAL_HEADER_SIZE + name_length + extra_length + comment_length;
        if (at + record_size > bytes.size())
            damaged(QStringLiteral("the central directory is cut short"));
        Entry entry{bytes.mid(at + CENTRAL_HEADER_SIZE, name_length),
                    little<quint32>(bytes, at + 42), little<quint32>(bytes, at + 20)};
        std::uint64_t unpacked = little<quint32>(bytes, at + 24);
        // The ZIP64 field holds, in this order, only the values that are too large for their
        // place in the header.
        std::uint64_t *wide[3];
        int wide_count = 0;
        if (unpacked == 0xffffffffu)
            wide[wide_count++] = &unpacked;
        if (entry.packed_size == 0xffffffffu)
            wide[wide_count++] = &entry.packed_size;
        if (entry.local_offset == 0xffffffffu)
            wide[wide_count++] = &entry.local_offset;
        if (wide_count > 0)
            read_wide_values(bytes.mid(at + CENTRAL_HEADER_SIZE + name_length, extra_length), wide,
                             wide_count, entry.name);
        entries.push_back(std::move(entry));
        at += record_size;
    }
    if (at + 4 <= bytes.size() && little<quint32>(bytes, at) == CENTRAL_SIGNATURE)
        damaged(QStringLiteral("the central directory holds more entries than the %1 that its "
                               "end record declares")
                    .arg(directory.entries));
    return entries;
}

void check_directory_place(int descriptor, const Directory &directory)
{
    if (directory.offset > directory.end)
        damaged(QStringLiteral("the central directory lies outside the file"));
    if (directory.size > directory.end - directory.offset)
        damaged(QStringLiteral("the central directory is cut short"));
    if (directory.offset + directory.size == directory.end)
        return;
    // The directory ends before its end record: when it is found just before the end record,
    // data was put before the archive and the offsets still count from the archive's own start.
    const std::uint64_t moved_to = directory.end - directory.size;
    const QByteArray signature = read_at(descriptor, moved_to, 4);
    if (signature.size() == 4 && little<quint32>(signature, 0) == CENTRAL_SIGNATURE)
        damaged(QStringLiteral("%1 bytes stand before the archive, and its offsets do not count "
                               "them")
                    .arg(moved_to - directory.offset));
}

// Every entry's local header and packed bytes lie before the central directory, and no two
// entries share a byte. Returns what the entries hold packed.
std::uint64_t check_entry_places(int descriptor, const Directory &directory,
                                 std::vector<Entry> &entries, std::uint64_t file_size)
{
    std::vector<std::pair<std::uint64_t, std::uint64_t>> spans; // start, end; same order
    spans.reserve(entries.size());
    std::uint64_t packed = 0;
    for (const Entry &entry : entries) {
        const QString name = QString::fromUtf8(entry.name);
        const auto outside = [&name] {
            return ProjectError(name +
                                QStringLiteral(": the archive is damaged (entry lies outside "
                                               "the file)"));
        };
        if (entry.local_offset > file_size || file_size - entry.local_offset < LOCAL_HEADER_SIZE)
            throw outside();
        const QByteArray header = read_at(descriptor, entry.local_offset, LOCAL_HEADER_SIZE);
        if (header.size() != LOCAL_HEADER_SIZE || little<quint32>(header, 0) != LOCAL_SIGNATURE)
            damaged(name + QStringLiteral(" has no local header where the directory points"));
        const std::uint64_t header_size =
            LOCAL_HEADER_SIZE + little<quint16>(header, 26) + little<quint16>(header, 28);
        const std::uint64_t room = file_size - entry.local_offset;
        if (header_size > room || entry.packed_size > room - header_size)
            throw outside();
        const std::uint64_t end = entry.local_offset + header_size + entry.packed_size;
        if (end > directory.offset)
            damaged(name + QStringLiteral(" reaches into the central directory"));
        spans.emplace_back(entry.local_offset, end);
        packed += entry.packed_size;
    }
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&spans](std::size_t a, std::size_t b) { return spans[a] < spans[b]; });
    for (std::size_t i = 1; i < order.size(); ++i) {
        if (spans[order[i]].first < spans[order[i - 1]].second)
            damaged(QStringLiteral("the entries %1 and %2 overlap")
                        .arg(QString::fromUtf8(entries[order[i - 1]].name),
                             QString::fromUtf8(entries[order[i]].name)));
    }
    return packed;
}

void check_unique_names(const std::vector<Entry> &entries)
{
    std::set<QByteArray> names;
    for (const Entry &entry : entries) {
        if (!names.insert(entry.name).second)
            throw ProjectError(QStringLiteral("the archive holds two entries named %1")
                                   .arg(QString::fromUtf8(entry.name)));
    }
}

} // namespace

ZipReader::ZipReader(const QString &file)
{
    struct stat status;
    Descriptor descriptor = open_regular_file(file, status);
    const auto file_size = std::uint64_t(status.st_size);
    // libzip reads an empty file as an empty archive; for a project file it is no archive at all.
    if (file_size == 0)
        throw ProjectError(QStringLiteral("not a ZIP archive"));

    const Directory directory = read_end_record(descriptor.get(), file_size);
    if (directory.entries > MAX_ENTRIES)
        throw ProjectError(QStringLiteral("the archive holds more than %1 entries")
                               .arg(QLocale(QLocale::English).toString(qulonglong(MAX_ENTRIES))));
    check_directory_place(descriptor.get(), directory);
    if (directory.size > MAX_DIRECTORY_BYTES)
        throw ProjectError(QStringLiteral("the archive's directory is larger than %1 MiB")
                               .arg(MAX_DIRECTORY_BYTES / MEBIBYTE));
    std::vector<Entry> entries = read_directory(descriptor.get(), directory);
    check_unique_names(entries);
    const std::uint64_t packed =
        check_entry_places(descriptor.get(), directory, entries, file_size);

    int code = 0;
    zip_t *archive = zip_fdopen(descriptor.get(), 0, &code); // takes the descriptor on success
    if (!archive) {
        if (code == ZIP_ER_NOZIP)
            throw ProjectError(QStringLiteral("not a ZIP archive"));
        if (code == ZIP_ER_INCONS)
            damaged(zip_reason(code));
        throw ProjectError(QStringLiteral("the file cannot be read: %1").arg(zip_reason(code)));
    }
    descriptor.release();
    archive_.reset(archive);
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0 || std::uint64_t(count) != entries.size())
        damaged(QStringLiteral("libzip reads %1 entries where the directory holds %2")
                    .arg(count)
                    .arg(entries.size()));
    entry_count_ = std::uint64_t(count);
    unpack_budget_ = UNPACK_ALLOWANCE + UNPACK_RATIO * packed;
}

std::optional<QString> ZipReader::entry_name(std::uint64_t index) const
{
    const char *name = zip_get_name(archive_.get(), index, 0);
    if (!name)
        return std::nullopt;
    return QString::fromUtf8(name);
}

std::optional<std::uint64_t> ZipReader::find(const char *name) const
{
    const zip_int64_t index = zip_name_locate(archive_.get(), name, 0);
    if (index < 0)
        return std::nullopt;
    return std::uint64_t(index);
}

QByteArray ZipReader::read(std::uint64_t index, const QString &name, std::uint64_t limit)
{
    zip_t *archive = archive_.get();
    zip_stat_t status;
    zip_stat_init(&status);
    if (zip_stat_index(archive, index, 0, &status) != 0 || !(status.valid & ZIP_STAT_SIZE))
        throw ProjectError(QStringLiteral("%1 cannot be read: %2")
                               .arg(name, QString::fromUtf8(zip_strerror(archive))));
    if (status.size > limit)
        throw ProjectError(
            QStringLiteral("%1 is larger than %2 MiB").arg(name).arg(limit / MEBIBYTE));
    if (status.size > unpack_budget_)
        throw ProjectError(QStringLiteral("the archive unpacks to far more data than its size"));
    const QString SIZE_DIFFERS = QStringLiteral("its size differs from the size in the archive");
    struct FileClose
    {
        void operator()(zip_file_t *entry) const { zip_fclose(entry); }
    };
    const std::unique_ptr<zip_file_t, FileClose> entry(zip_fopen_index(archive, index, 0));
    if (!entry)
        throw ProjectError(QStringLiteral("%1 cannot be read: %2")
                               .arg(name, QString::fromUtf8(zip_strerror(archive))));
    // Reads until the stream ends, at most one byte past the declared size: the end lets libzip
    // compare the checksum, and the extra byte shows data beyond the size the archive declares.
    QByteArray bytes;
    std::uint64_t done = 0;
    while (done <= status.size) {
        const std::uint64_t piece = std::min(READ_PIECE, status.size + 1 - done);
        bytes.resize(qsizetype(done + piece));
        const zip_int64_t got = zip_fread(entry.get(), bytes.data() + done, piece);
        if (got < 0) {
            // libzip finds a stored entry inconsistent when its data ends before its size.
            const bool ended_early =
                zip_error_code_zip(zip_file_get_error(entry.get())) == ZIP_ER_INCONS;
            throw ProjectError(
                QStringLiteral("%1 cannot be read: %2")
                    .arg(name, ended_early ? SIZE_DIFFERS
                                           : QString::fromUtf8(zip_file_strerror(entry.get()))));
        }
        if (got == 0)
            break;
        done += std::uint64_t(got);
    }
    if (done != status.size)
        throw ProjectError(QStringLiteral("%1 cannot be read: %2").arg(name, SIZE_DIFFERS));
    bytes.truncate(qsizetype(done));
    unpack_budget_ -= done;
    return bytes;
}

} // namespace vq
