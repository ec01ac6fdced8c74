// One timed action per process, so that an outside timer sees whole runs:
//   pellamor_bench prepare FOLDER RECORDS  writes FOLDER/pellamor.gvl
//   pellamor_bench convert FOLDER          converts with a host whose pump does nothing
//   pellamor_bench window FOLDER           converts with the real window (offscreen) as host
//   pellamor_bench copy FOLDER             the copy limit: writes as many bytes as the
//                                          conversion's output in 1 MiB blocks, then syncs

#include <fcntl.h>
#include <unistd.h>

#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Form1/Application.h"
#include "Form1/Form1.h"
#include "conversion/RunConversion.h"

namespace {

int Usage() {
    std::fprintf(stderr, "usage: pellamor_bench prepare|convert|window|copy FOLDER [RECORDS]\n");
    return 2;
}

int Prepare(std::uint64_t records) {
    std::FILE* out = std::fopen("pellamor.gvl", "wb");
    if (!out) return 1;
    std::vector<unsigned char> record(64);
    for (std::uint64_t r = 0; r < records; ++r) {
        for (std::size_t i = 0; i < record.size(); ++i) {
            record[i] = static_cast<unsigned char>((r * 31 + i * 7) & 0xFF);
        }
        if (std::fwrite(record.data(), 1, record.size(), out) != record.size()) return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}

class SilentHost : public conversion::ConversionHost {
  public:
    void ShowStatus(const std::string&) override {}
    void PumpEvents() override {}
    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>&) override {
        if (style != conversion::MB_OK) std::fprintf(stderr, "%s\n", text.c_str());
        failed_ = style != conversion::MB_OK;
    }
    [[noreturn]] void EndProgram() override {
        const bool closed = !conversion::CloseAllFiles();
        std::_Exit(failed_ || !closed ? 1 : 0);
    }

  private:
    bool failed_ = false;
};

// The real window, with the completion box answered at once.
class AnsweredForm1 : public Form1 {
  public:
    void ShowMessage(const std::string& text, int style,
                     const std::optional<std::string>&) override {
        if (style != conversion::MB_OK) std::fprintf(stderr, "%s\n", text.c_str());
        EndProcess(conversion::CloseAllFiles() || style != conversion::MB_OK ? 1 : 0);
    }
};

int Copy() {
    const auto bytes = std::filesystem::file_size("pellamor.gvl") / 64 * 84;
    const int fd = ::open("copy.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    std::vector<char> block(1 << 20, 'x');
    for (std::uintmax_t done = 0; done < bytes;) {
        const auto n =
            static_cast<std::size_t>(std::min<std::uintmax_t>(block.size(), bytes - done));
        if (::write(fd, block.data(), n) != static_cast<ssize_t>(n)) return 1;
        done += n;
    }
    return ::fsync(fd) == 0 && ::close(fd) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return Usage();
    const std::string action = argv[1];
    std::filesystem::current_path(argv[2]);
    if (action == "prepare" && argc == 4) return Prepare(std::strtoull(argv[3], nullptr, 10));
    if (action == "copy") return Copy();
    if (action == "convert") {
        SilentHost host;
        conversion::RunConversion(host);
    }
    if (action == "window") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        Application app(argc, argv);
        AnsweredForm1 form;
        form.show();
        QTimer::singleShot(0, &form, &Form1::Command1_Click);
        return app.exec();
    }
    return Usage();
}
