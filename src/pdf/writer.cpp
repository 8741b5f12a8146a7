#include "pdf/writer.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include <unistd.h>

#include <cstdio>
#include <exception>

namespace quorvane::writer {

using errors::Code;
using errors::fail;

errors::Status write(QPDF& doc, const filesystem::Temporary& temp, Streams streams) {
    // The writer closes its stream; the temporary keeps its own descriptor for the commit.
    int fd = ::dup(temp.fd());
    if (fd < 0) return fail(errors::last_io_error());
    FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        auto e = errors::last_io_error();
        ::close(fd);
        return fail(e);
    }
    try {
        QPDFWriter writer(doc);
        writer.setOutputFile("temporary", file, true);
        if (streams == Streams::composed) {
            writer.setMinimumPDFVersion("1.7");
        } else {
            writer.setCompressStreams(false);
            writer.setDecodeLevel(qpdf_dl_none);
        }
        writer.write();
    } catch (const std::exception&) {
        return fail(Code::WRITE);
    }
    return {};
}

}  // namespace quorvane::writer
