/*
 * Feeds libzip's output into a descriptor the caller opened. The constructor wraps sink_command
 * and a Sink in a libzip source and opens a new archive on it, add() queues one Deflate entry per
 * call, and finish() closes the archive, which is when libzip sends its write commands to
 * sink_command. The Sink holds the descriptor and the last error, so it must stay alive as long as
 * the archive does. Failures in these steps end in fail(), which throws ProjectError.
 */
#include "core/layers/zip_writer.h"

#include "core/layers/project_error.h"

#include <unistd.h>

#include <cerrno>

namespace vq {

// libzip writes through this source: every write lands in the descriptor at its own offset.
struct ZipWriter::Sink
{
    int descriptor = -1;
    zip_error_t error;
};

namespace {

zip_int64_t sink_command(void *state, void *data, zip_uint64_t length, zip_source_cmd_t command)
{
    auto *sink = static_cast<ZipWriter::Sink *>(state);
    // Records the libzip code together with the current errno, so it must run before another
    // system call can change errno.
    const auto failed = [sink](int zip_code) {
        zip_error_set(&sink->error, zip_code, errno);
        return zip_int64_t(-1);
    };
    switch (command) {
    case ZIP_SOURCE_SUPPORTS:
        return zip_source_make_command_bitmap(
            ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR,
            ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL, ZIP_SOURCE_SUPPORTS,
            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE, ZIP_SOURCE_ROLLBACK_WRITE,
            ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE, ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, -1);
    case ZIP_SOURCE_STAT:
        // There is no archive to read yet: libzip takes a read error of a missing file as the
        // sign to start a new one.
        zip_error_set(&sink->error, ZIP_ER_READ, ENOENT);
        return -1;
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&sink->error, data, length);
    case ZIP_SOURCE_BEGIN_WRITE:
        // Truncating does not move the file offset, so the seek is needed too; without it the
        // archive could start after a gap of zeros.
        if (::ftruncate(sink->descriptor, 0) != 0 || ::lseek(sink->descriptor, 0, SEEK_SET) != 0)
            return failed(ZIP_ER_WRITE);
        return 0;
    case ZIP_SOURCE_WRITE: {
        const char *bytes = static_cast<const char *>(data);
        zip_uint64_t done = 0;
        // A write may take only part of the bytes: of 10000, a first call may take 4096, and the
        // next one then starts at 4096 with 5904 left. A call interrupted by a signal is repeated.
        while (done < length) {
            const ssize_t written = ::write(sink->descriptor, bytes + done, length - done);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return failed(ZIP_ER_WRITE);
            done += zip_uint64_t(written);
        }
        return zip_int64_t(done);
    }
    case ZIP_SOURCE_SEEK_WRITE: {
        const auto *seek = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink->error);
        if (!seek)
            return -1;
        if (::lseek(sink->descriptor, off_t(seek->offset), seek->whence) < 0)
            return failed(ZIP_ER_SEEK);
        return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
        const off_t at = ::lseek(sink->descriptor, 0, SEEK_CUR);
        return at < 0 ? failed(ZIP_ER_TELL) : zip_int64_t(at);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    // Freeing the source leaves the Sink alone, since ZipWriter owns it, and the descriptor stays
    // open for the caller.
    case ZIP_SOURCE_FREE:
        return 0;
    default:
        zip_error_set(&sink->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

} // namespace

ZipWriter::ZipWriter(int descriptor, const QString &file, zip_uint32_t deflate_level)
    : sink_(std::make_unique<Sink>()), file_(file), deflate_level_(deflate_level)
{
    sink_->descriptor = descriptor;
    zip_error_init(&sink_->error);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t *source = zip_source_function_create(sink_command, sink_.get(), &error);
    if (source)
        archive_ = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive_) {
        // The text belongs to the error object, so it is copied before zip_error_fini releases it.
        const QString reason = QString::fromUtf8(zip_error_strerror(&error));
        zip_error_fini(&error);
        zip_source_free(source);
        fail(reason);
    }
    zip_error_fini(&error);
}

ZipWriter::~ZipWriter()
{
    // Discarding may still call sink_command, so it comes before the Sink's error is released.
    // After a successful finish() the pointer is null and there is nothing to discard.
    if (archive_)
        zip_discard(archive_);
    zip_error_fini(&sink_->error);
}

void ZipWriter::fail(const QString &reason) const
{
    throw ProjectError(QStringLiteral("cannot write %1: %2").arg(file_, reason));
}

void ZipWriter::add(const QByteArray &name, const char *data, std::size_t size)
{
    zip_source_t *source = zip_source_buffer(archive_, data, size, 0);
    if (!source)
        fail(QString::fromUtf8(zip_strerror(archive_)));
    const zip_int64_t index = zip_file_add(archive_, name.constData(), source, ZIP_FL_ENC_UTF_8);
    // libzip owns the source only once the entry is added; on failure it is still ours to free,
    // while after success it must not be freed here.
    if (index < 0) {
        zip_source_free(source);
        fail(QString::fromUtf8(zip_strerror(archive_)));
    }
    if (zip_set_file_compression(archive_, zip_uint64_t(index), ZIP_CM_DEFLATE, deflate_level_) !=
        0)
        fail(QString::fromUtf8(zip_strerror(archive_)));
}

void ZipWriter::finish()
{
    // A failed close leaves the archive open, so archive_ keeps its value for fail() to read the
    // reason and for the destructor to discard.
    if (zip_close(archive_) != 0)
        fail(QString::fromUtf8(zip_strerror(archive_)));
    archive_ = nullptr; // closed and freed
}

} // namespace vq
