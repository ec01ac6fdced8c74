// The conversion's speed, memory and responsiveness, measured; not a test.
//
//   pellamor_bench run FOLDER [PAIRS] [RECORDS]
//       Prepares FOLDER/pellamor.gvl (2,000,000 records unless told) and times, alternately,
//       a conversion with the real window as host on the offscreen platform and the copy
//       limit: writing as many bytes as the conversion's output in 1 MiB blocks and syncing
//       them at the end. Each runs in a process of its own. Prints each pair's ratio, the
//       medians and the peak memory of a conversion of 1,000 records and of the large one.
//       A third timing, of the same bytes written through the file layer, with its write-out,
//       its syncs and its read-back, is the best a copy can do under the file layer's
//       policy: what is left between it and the conversion is the converting. The plain copy
//       is timed once more with the file read back from the disk after it, past the cache as
//       `dd iflag=direct bs=1M` reads, and the file layer's read-back (its copy with the
//       read-back less its copy without) against such a read of the same file.
//   pellamor_bench scale FOLDER PAIRS RECORDS...
//       For each count of records, PAIRS alternated pairs of the conversion and the plain copy
//       with its read-back: the median time of each and of their ratio, with the spread.
//   pellamor_bench prepare FOLDER RECORDS
//       Only writes FOLDER/pellamor.gvl, for a long run of the real program.
//   pellamor_bench repaint X Y WIDTH HEIGHT [TRIES]
//       On an X display: covers that area of the screen with a window of its own, uncovers
//       it and prints how long the window beneath takes to paint it again.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Form1/qt/Application.h"
#include "Form1/qt/Form1.h"
#include "conversion/FileWriter.h"
#include "conversion/RunConversion.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int Usage() {
    std::fprintf(stderr,
                 "usage: pellamor_bench run FOLDER [PAIRS] [RECORDS]\n"
                 "       pellamor_bench scale FOLDER PAIRS RECORDS...\n"
                 "       pellamor_bench prepare FOLDER RECORDS\n"
                 "       pellamor_bench repaint X Y WIDTH HEIGHT [TRIES]\n");
    return 2;
}

bool Prepare(const fs::path& file, std::uint64_t records) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<char> block(64 * 4096);
    for (std::uint64_t r = 0; r < records;) {
        const std::uint64_t n = std::min<std::uint64_t>(4096, records - r);
        for (std::uint64_t i = 0; i < n * 64; ++i) {
            block[i] = static_cast<char>(((r + i / 64) * 31 + (i % 64) * 7) & 0xFF);
        }
        out.write(block.data(), static_cast<std::streamsize>(n * 64));
        r += n;
    }
    return static_cast<bool>(out.flush());
}

// The real window, with the completion box answered at once. Prints the seconds from the
// click on OK to the completion message, by which time every file is closed and synced.
class TimedForm1 : public Form1 {
  public:
    void Start() {
        start_ = Clock::now();
        Command1_Click();
    }
    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>&) override {
        const bool failed = style != MB_OK || Files().CloseAll();
        if (failed) std::fprintf(stderr, "%s\n", text.c_str());
        std::printf("%.6f\n", SecondsSince(start_));
        EndProcess(failed ? 1 : 0);
    }

  private:
    Clock::time_point start_;
};

int ConvertWithWindow(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    Application app(argc, argv);
    TimedForm1 form;
    form.show();
    // Painted once before OK, as a user sees the window before clicking: its fonts are loaded
    // by then, and not counted in the run.
    form.grab();
    QTimer::singleShot(0, &form, &TimedForm1::Start);
    return app.exec();
}

// Reads a file from the disk past the cache, as `dd iflag=direct bs=1M` would; false where
// the file system refuses such reads.
bool ReadFromDisk(const char* name) {
    const int fd = ::open(name, O_RDONLY | O_DIRECT);
    if (fd < 0) return false;
    constexpr std::size_t Block = 1 << 20;
    void* block = std::aligned_alloc(4096, Block);
    bool read = block != nullptr;
    for (ssize_t n; read && (n = ::read(fd, block, Block)) != 0;) read = n > 0;
    std::free(block);
    return ::close(fd) == 0 && read;
}

// The plain copy leaves everything to the final sync; with `readBack`, the file is then read
// back from the disk.
int Copy(bool readBack) {
    const auto start = Clock::now();
    const auto bytes = fs::file_size("pellamor.gvl") / 64 * 84;
    std::FILE* out = std::fopen("copy.bin", "wb");
    if (!out) return 1;
    std::vector<char> block(1 << 20, 'x');
    for (std::uintmax_t done = 0; done < bytes;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), bytes - done));
        if (::write(::fileno(out), block.data(), n) != static_cast<ssize_t>(n)) return 1;
        done += n;
    }
    if (::fsync(::fileno(out)) != 0 || std::fclose(out) != 0) return 1;
    if (readBack && !ReadFromDisk("copy.bin")) return 1;
    std::printf("%.6f\n", SecondsSince(start));
    return 0;
}

// The same bytes through the file layer, ended as the run ends its target, with or without
// its read-back.
int PolicyCopy(conversion::FileWriter::ReadBack readBack) {
    const auto start = Clock::now();
    const auto bytes = fs::file_size("pellamor.gvl") / 64 * 84;
    try {
        // Records of 84 bytes: the conversion's output without the converting.
        auto out = conversion::FileWriter::Open("copy.bin", 84);
        for (std::uintmax_t done = 0; done < bytes; done += 84) {
            while (!out.Ready()) out.WaitForRoom(0.005);
            std::fill_n(out.Append().data(), 84, std::uint8_t{'x'});
        }
        out.StartEnd(readBack);
        while (!out.Ended()) out.WaitForEnd(0.005);
        if (const auto failure = out.End()) throw std::runtime_error(*failure);
        if (out.ReadBackDifference()) throw std::runtime_error("copy.bin read back differs");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%.6f\n", SecondsSince(start));
    return 0;
}

// Only the reading of copy.bin from the disk, as dd would; the file is left by the step
// before.
int DiskRead() {
    const auto start = Clock::now();
    if (!ReadFromDisk("copy.bin")) return 1;
    std::printf("%.6f\n", SecondsSince(start));
    return 0;
}

struct Measurement {
    double inner = 0;  // what the process timed of its own work
    double whole = 0;  // the process from start to end
    double peakMiB = 0;
};

// Runs this program again with `action` in `folder`, after the disk has settled; the files
// of the step before are removed first unless `keep`.
Measurement Spawn(const char* self, const char* action, const fs::path& folder, bool keep = false) {
    if (!keep) {
        fs::remove(folder / "pellamor.ntr");
        fs::remove(folder / "copy.bin");
    }
    ::sync();
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        fs::current_path(folder);
        ::execl(self, self, action, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char chunk[256];
    for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
        text.append(chunk, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(child, &status, 0, &usage);
    Measurement m;
    m.whole = SecondsSince(start);
    m.inner = std::strtod(text.c_str(), nullptr);
    m.peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || m.inner <= 0) {
        std::fprintf(stderr, "%s failed (status %d)\n", action, status);
        std::exit(1);
    }
    return m;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

int Run(const char* self, const fs::path& folder, int pairs, std::uint64_t records) {
    const fs::path small = folder / "small";
    fs::create_directories(small);
    if (!Prepare(folder / "pellamor.gvl", records) || !Prepare(small / "pellamor.gvl", 1000)) {
        std::fprintf(stderr, "cannot prepare %s\n", folder.c_str());
        return 1;
    }
    std::printf("%" PRIu64 " records: %.0f MB in, %.0f MB out; %d pairs, window then copy\n",
                records, static_cast<double>(records) * 64 / 1e6,
                static_cast<double>(records) * 84 / 1e6, pairs);
    Spawn(self, "copy-child", folder);  // warms the page cache and the program's pages
    Spawn(self, "window-child", folder);

    std::vector<double> ratios, wholeRatios, backRatios, policyRatios, readBackRatios;
    double peakLarge = 0;
    for (int p = 1; p <= pairs; ++p) {
        const Measurement window = Spawn(self, "window-child", folder);
        const Measurement copy = Spawn(self, "copy-child", folder);
        const Measurement copyBack = Spawn(self, "copy-read-back-child", folder);
        const Measurement policyBack = Spawn(self, "policy-copy-read-back-child", folder);
        const Measurement policy = Spawn(self, "policy-copy-child", folder);
        const Measurement read = Spawn(self, "disk-read-child", folder, true);
        ratios.push_back(window.inner / copy.inner);
        wholeRatios.push_back(window.whole / copy.whole);
        backRatios.push_back(window.inner / copyBack.inner);
        policyRatios.push_back(window.inner / policyBack.inner);
        readBackRatios.push_back((policyBack.inner - policy.inner) / read.inner);
        peakLarge = std::max(peakLarge, window.peakMiB);
        std::printf(
            "pair %d: window %.3f s (process %.3f s); copy %.3f s (process %.3f s): ratio %.2f "
            "(processes %.2f); copy and read-back %.3f s: ratio %.2f; file-layer copy with its "
            "read-back %.3f s: ratio %.2f; its read-back %.3f s, a read from the disk %.3f s: "
            "ratio %.2f\n",
            p, window.inner, window.whole, copy.inner, copy.whole, ratios.back(),
            wholeRatios.back(), copyBack.inner, backRatios.back(), policyBack.inner,
            policyRatios.back(), policyBack.inner - policy.inner, read.inner,
            readBackRatios.back());
    }
    const Measurement smallRun = Spawn(self, "window-child", small);
    std::printf(
        "median ratio to the copy: %.2f from OK to the completion message, %.2f for "
        "the whole processes (Qt's start-up included)\n",
        Median(ratios), Median(wholeRatios));
    std::printf("median ratio to the copy and its read-back from the disk: %.2f\n",
                Median(backRatios));
    std::printf(
        "median ratio to the same bytes written through the file layer and read back: "
        "%.2f\n",
        Median(policyRatios));
    std::printf("median ratio of the file layer's read-back to a read from the disk: %.2f\n",
                Median(readBackRatios));
    std::printf("peak memory: %.1f MiB for 1,000 records, %.1f MiB for %" PRIu64
                " records (%+.1f MiB)\n",
                smallRun.peakMiB, peakLarge, records, peakLarge - smallRun.peakMiB);
    fs::remove(folder / "pellamor.ntr");
    fs::remove(folder / "copy.bin");
    return 0;
}

// How the run's cost grows with the file: what is fixed shows in the small runs, where the
// copy's own fixed costs are a few system calls.
int Scale(const char* self, const fs::path& folder, int pairs,
          const std::vector<std::uint64_t>& counts) {
    fs::create_directories(folder);
    std::printf(
        "records | conversion, median (min-max) | copy and read-back, median | ratio, "
        "median (min-max); %d pairs each\n",
        pairs);
    for (const std::uint64_t records : counts) {
        if (!Prepare(folder / "pellamor.gvl", records)) {
            std::fprintf(stderr, "cannot prepare %s\n", folder.c_str());
            return 1;
        }
        Spawn(self, "copy-read-back-child", folder);  // warms the page cache and the pages
        Spawn(self, "window-child", folder);
        std::vector<double> window, copy, ratio;
        for (int p = 0; p < pairs; ++p) {
            window.push_back(Spawn(self, "window-child", folder).inner);
            copy.push_back(Spawn(self, "copy-read-back-child", folder).inner);
            ratio.push_back(window.back() / copy.back());
        }
        std::printf("%" PRIu64 " | %.4f s (%.4f-%.4f) | %.4f s | %.2f (%.2f-%.2f)\n", records,
                    Median(window), *std::min_element(window.begin(), window.end()),
                    *std::max_element(window.begin(), window.end()), Median(copy), Median(ratio),
                    *std::min_element(ratio.begin(), ratio.end()),
                    *std::max_element(ratio.begin(), ratio.end()));
        std::fflush(stdout);
    }
    fs::remove(folder / "pellamor.gvl");
    fs::remove(folder / "pellamor.ntr");
    fs::remove(folder / "copy.bin");
    return 0;
}

// Compares what the screen shows in `area` with `reference`.
bool Shows(QScreen* screen, const QRect& area, const QImage& reference) {
    return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage() ==
           reference;
}

int Repaint(int argc, char** argv, const QRect& area, int tries) {
    QApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    const QImage reference =
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();

    QWidget cover;
    cover.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    cover.setStyleSheet("background: magenta");
    cover.setGeometry(area);
    std::vector<double> times;
    for (int t = 0; t < tries; ++t) {
        cover.show();
        QElapsedTimer wait;
        wait.start();
        while (Shows(screen, area, reference) && wait.elapsed() < 2000) app.processEvents();
        cover.hide();
        app.processEvents();
        QElapsedTimer repaint;
        repaint.start();
        while (!Shows(screen, area, reference)) {
            if (repaint.elapsed() > 5000) {
                std::printf("repaint: the window was not painted again within 5 s\n");
                return 1;
            }
            app.processEvents();
        }
        times.push_back(static_cast<double>(repaint.nsecsElapsed()) / 1e6);
    }
    std::printf("repaint after uncovering, %d tries: median %.1f ms, worst %.1f ms\n", tries,
                Median(times), *std::max_element(times.begin(), times.end()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string action = argv[1];
    if (action == "window-child") return ConvertWithWindow(argc, argv);
    using ReadBack = conversion::FileWriter::ReadBack;
    if (action == "copy-child") return Copy(false);
    if (action == "copy-read-back-child") return Copy(true);
    if (action == "policy-copy-child") return PolicyCopy(ReadBack::No);
    if (action == "policy-copy-read-back-child") return PolicyCopy(ReadBack::Yes);
    if (action == "disk-read-child") return DiskRead();
    if (action == "run" && argc >= 3) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        return Run(self.c_str(), argv[2], argc > 3 ? std::atoi(argv[3]) : 7,
                   argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 2'000'000);
    }
    if (action == "scale" && argc >= 5) {
        const std::string self = fs::read_symlink("/proc/self/exe").string();
        std::vector<std::uint64_t> counts;
        for (int i = 4; i < argc; ++i) counts.push_back(std::strtoull(argv[i], nullptr, 10));
        return Scale(self.c_str(), argv[2], std::atoi(argv[3]), counts);
    }
    if (action == "prepare" && argc == 4) {
        return Prepare(fs::path(argv[2]) / "pellamor.gvl", std::strtoull(argv[3], nullptr, 10)) ? 0
                                                                                                : 1;
    }
    if (action == "repaint" && argc >= 6) {
        const QRect area(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]),
                         std::atoi(argv[5]));
        return Repaint(argc, argv, area, argc > 6 ? std::atoi(argv[6]) : 5);
    }
    return Usage();
}
