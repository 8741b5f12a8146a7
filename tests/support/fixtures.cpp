/*
 * Gives tests real material to work on: folders and small tmpfs disks that vanish with their
 * scope, PDFs built through qpdf's object model, files with controlled times, and child programs
 * whose output is captured. SmallDisk mounts over the folder of its own TempDir, so it has to
 * detach the mount before that member removes the folder. Changes to a file's time go through one
 * pair of helpers, which lets a test alter bytes and then put the old time back.
 */
#include "support/fixtures.hpp"

#include "base/process.hpp"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvane::testing {

fs::path qpdf_program() {
    const char* env = std::getenv("QVN_TEST_QPDF");
    if (!env || !*env) throw std::runtime_error("QVN_TEST_QPDF is not set");
    return env;
}

pdf::Engine engine() {
    return pdf::Engine(qpdf_program());
}

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "qvn-test-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    // Canonical, so tests compare paths the way the engine reports them.
    path_ = fs::canonical(pattern);
}

TempDir::~TempDir() {
    std::error_code ec;
    // A test may have taken its own rights to the folder away, and removal needs them back. The
    // error code overloads keep the destructor from throwing.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempDir::names() const {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(path_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

SmallDisk::SmallDisk(std::size_t bytes, std::size_t inodes) {
    std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    // The option is left out for 0 because tmpfs reads nr_inodes=0 as no limit at all.
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
}

SmallDisk::~SmallDisk() {
    // Runs before dir_ is destroyed, so the folder is no longer a mount point when it is removed.
    // MNT_DETACH works even while a file on the disk is still open.
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
}

void SmallDisk::fill() const {
    int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) throw std::runtime_error("cannot create the filler");
    std::string block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // A whole block may be refused while a few bytes are left, so single bytes take up the rest.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

void SmallDisk::leave_free(std::size_t bytes) const {
    fill();
    auto filler = dir_ / "filler";
    auto size = fs::file_size(filler);
    if (bytes > size) throw std::runtime_error("the disk is smaller than the room asked for");
    // With a filler of 65536 bytes and 4096 asked for, the filler is cut to 61440.
    fs::resize_file(filler, size - bytes);
}

void SmallDisk::use_all_inodes() const {
    for (int n = 0;; ++n) {
        int fd = ::open((dir_ / ("inode-" + std::to_string(n))).c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) break;
        ::close(fd);
    }
}

static void build(QPDF& pdf, int pages) {
    pdf.emptyPDF();
    auto font = pdf.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    QPDFPageDocumentHelper doc(pdf);
    for (int i = 1; i <= pages; ++i) {
        std::string content = "BT /F1 36 Tf 72 720 Td (Page " + std::to_string(i) + ") Tj ET";
        auto stream = QPDFObjectHandle::newStream(&pdf, content);
        auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 595 842] >>");
        auto resources = QPDFObjectHandle::newDictionary();
        auto fonts = QPDFObjectHandle::newDictionary();
        fonts.replaceKey("/F1", font);
        resources.replaceKey("/Font", fonts);
        page.replaceKey("/Resources", resources);
        page.replaceKey("/Contents", stream);
        // false appends the page at the end, so the numbers shown follow the page order.
        doc.addPage(pdf.makeIndirectObject(page), false);
    }
}

void make_pdf(const fs::path& path, int pages) {
    QPDF pdf;
    build(pdf, pages);
    QPDFWriter w(pdf, path.c_str());
    w.setStaticID(false);
    w.write();
}

void make_encrypted_pdf(const fs::path& path, int pages, const Encryption& e) {
    QPDF pdf;
    build(pdf, pages);
    QPDFWriter w(pdf, path.c_str());
    w.setR6EncryptionParameters(e.user.c_str(), e.owner.c_str(), true, true, true, true, true, true,
                                qpdf_r3p_full, true);
    w.write();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    // A missing or empty file gives an empty string, not an exception.
    s << in.rdbuf();
    return s.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

static timespec modified(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path.string());
    return st.st_mtim;
}

static void set_modified(const fs::path& path, timespec when) {
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0)
        throw std::runtime_error("cannot set the times of " + path.string());
}

void age(const fs::path& path, long seconds) {
    // Fractions of a second are dropped: a time of 1000.7 aged by 10 becomes 990.0.
    set_modified(path, timespec{modified(path).tv_sec - seconds, 0});
}

void spoil_in_place(const fs::path& path) {
    // Read before the write below, which sets a new modification time.
    const auto was = modified(path);
    std::string bytes = read_file(path);
    // Without an "xref" in the file, find gives npos and the bytes stay as they were. Otherwise a
    // file of 100 bytes with "xref" at 80 keeps 80 and gets 20 spaces.
    std::string kept = bytes.substr(0, bytes.find("xref"));
    write_file(path, kept + std::string(bytes.size() - kept.size(), ' '));
    set_modified(path, was);
}

Output run(const std::vector<std::string>& argv) {
    process::Command launch;
    launch.program = argv.at(0);
    launch.args.assign(argv.begin() + 1, argv.end());
    launch.out = process::Stream::pipe;
    launch.err = process::Stream::null;
    launch.in = process::Stream::null;
    auto child = process::spawn(launch);
    if (!child) throw std::runtime_error("cannot start " + argv.at(0));
    Output o;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(child->out(), buf, sizeof buf);
        if (n <= 0) break;
        o.out.append(buf, static_cast<std::size_t>(n));
    }
    // The wait comes after the pipe is drained: a child blocked on a full pipe would never exit.
    o.code = process::exit_code(child->wait());
    return o;
}

void write_script(const fs::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms::owner_all);
}

bool returns_despite_pipe(const fs::path& pipe, const std::function<void()>& body,
                          std::chrono::seconds limit) {
    std::promise<void> done;
    auto finished = done.get_future();
    std::thread worker([&] {
        // The body must not throw, since an exception leaving a thread's function ends the whole
        // program.
        body();
        done.set_value();
    });
    // Settled before the loop below, so a body that only ends thanks to the pipe still counts as
    // late.
    bool in_time = finished.wait_for(limit) == std::future_status::ready;
    // A writer that comes and goes lets every reader waiting on the pipe see its end.
    while (finished.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        // Without O_NONBLOCK this open would itself hang while no reader has the pipe open; with
        // it the open fails and is tried again.
        int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
    }
    worker.join();
    return in_time;
}

}  // namespace quorvane::testing
