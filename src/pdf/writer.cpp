#include "pdf/writer.hpp"

#include "base/process.hpp"

#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <vector>

namespace quorvane::writer {

using errors::Code;
using errors::fail;

namespace {

// The writer's end: buffered writes to the temporary's descriptor that keep the first failed
// write's errno. A stdio stream would lose one of its last buffer (qpdf ignores a failed
// flush), so a full disk would pass for a short, damaged document. Nothing here throws: qpdf
// finishes its stream stages from destructors, where a throw ends the process. After a
// failure the rest is dropped and the writer runs to its end.
class FileSink final : public Pipeline {
  public:
    explicit FileSink(int fd) : Pipeline("temporary", nullptr), fd_(fd) { buffer_.reserve(SIZE); }
    void write(unsigned char const* data, size_t len) noexcept override {
        if (failure_ != 0) return;
        while (len > 0) {
            std::size_t n = std::min(len, SIZE - buffer_.size());
            buffer_.insert(buffer_.end(), data, data + n);
            data += n;
            len -= n;
            if (buffer_.size() == SIZE && !flush()) return;
        }
    }
    void finish() noexcept override { flush(); }
    int failure() const { return failure_; }

  private:
    static constexpr std::size_t SIZE = 1 << 16;
    bool flush() noexcept {
        if (buffer_.empty() || failure_ != 0) return failure_ == 0;
        bool ok = process::write_all(fd_, buffer_.data(), buffer_.size());
        buffer_.clear();
        if (!ok) failure_ = errno != 0 ? errno : EIO;
        return ok;
    }
    int fd_;
    int failure_ = 0;
    std::vector<char> buffer_;
};

}  // namespace

errors::Status write(QPDF& doc, const filesystem::Temporary& temp, Streams streams) {
    FileSink sink(temp.fd());
    try {
        QPDFWriter writer(doc);
        writer.setOutputPipeline(&sink);
        if (streams == Streams::composed) {
            writer.setMinimumPDFVersion("1.7");
        } else {
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
        }
        writer.write();
        sink.finish();  // what qpdf left in the buffer, if it did not finish the stage itself
    } catch (const std::exception&) {
        if (sink.failure() != 0) return fail(errors::io_error(sink.failure()));
        return fail(Code::WRITE);
    }
    if (sink.failure() != 0) return fail(errors::io_error(sink.failure()));
    return {};
}

}  // namespace quorvane::writer
