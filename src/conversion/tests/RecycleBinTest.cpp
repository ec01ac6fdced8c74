#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "trash/RecycleBin.h"

namespace {

using conversion::RecycleOnlySink;
namespace fs = std::filesystem;

// A folder of its own for one test, made the current folder.
class HereFolder {
  public:
    HereFolder()
        : before_(fs::current_path()),
          here_(fs::temp_directory_path() /
                ("pellamor-recycle-" + std::to_string(GetCurrentProcessId()))) {
        fs::create_directories(here_);
        fs::current_path(here_);
    }
    ~HereFolder() {
        fs::current_path(before_);
        std::error_code ec;
        fs::remove_all(here_, ec);
    }

  private:
    fs::path before_, here_;
};

// What the shell does with one deletion, as a case says: the flags it takes, the flags it
// announces to the sink, and whether the file goes to the bin, is deleted for good or stays.
enum class ShellDoes { Recycles, DeletesForGood, Fails };
struct ShellCase {
    const char* name;
    bool refusesExtendedFlags;  // SetOperationFlags refuses FOFX_ bits (Windows 7 may)
    DWORD announced;            // the flags PreDeleteItem and PostDeleteItem are given
    ShellDoes does;
    bool gone;  // what MoveToRecycleBin is to say, and the folder to show
};
void PrintTo(const ShellCase& c, std::ostream* os) { *os << c.name; }

// The shell item of the old file: only handed back to the fake operation.
class FakeItem final : public IShellItem {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE BindToHandler(IBindCtx*, REFGUID, REFIID, void**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetParent(IShellItem**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetDisplayName(SIGDN, LPWSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAttributes(SFGAOF, SFGAOF*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Compare(IShellItem*, SICHINTF, int*) override { return E_NOTIMPL; }
};

// The shell's file operation as a case has it behave, on the file pellamor.ntr of the
// current folder: the Recycle Bin is the folder "bin".
class FakeOperation final : public IFileOperation {
  public:
    explicit FakeOperation(const ShellCase& c) : case_(c) {}
    DWORD flagsTaken = 0;
    bool performed = false;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetOperationFlags(DWORD flags) override {
        if (case_.refusesExtendedFlags && (flags & 0xFFFF0000u)) return E_INVALIDARG;
        flagsTaken = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteItem(IShellItem* item,
                                         IFileOperationProgressSink* sink) override {
        item_ = item;
        sink_ = sink;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE PerformOperations() override {
        performed = true;
        if (!sink_ || FAILED(sink_->PreDeleteItem(case_.announced, item_))) return S_OK;
        FakeItem inBin;
        HRESULT result = S_OK;
        std::error_code ec;
        switch (case_.does) {
            case ShellDoes::Recycles:
                fs::rename("pellamor.ntr", "bin/pellamor.ntr", ec);
                break;
            case ShellDoes::DeletesForGood:
                fs::remove("pellamor.ntr", ec);
                break;
            case ShellDoes::Fails:
                result = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
                break;
        }
        sink_->PostDeleteItem(case_.announced, item_, result,
                              case_.does == ShellDoes::Recycles ? &inBin : nullptr);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Advise(IFileOperationProgressSink*, DWORD*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressMessage(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetProgressDialog(IOperationsProgressDialog*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetProperties(IPropertyChangeArray*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetOwnerWindow(HWND) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyPropertiesToItem(IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ApplyPropertiesToItems(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RenameItem(IShellItem*, LPCWSTR,
                                         IFileOperationProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE RenameItems(IUnknown*, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE MoveItem(IShellItem*, IShellItem*, LPCWSTR,
                                       IFileOperationProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE MoveItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CopyItem(IShellItem*, IShellItem*, LPCWSTR,
                                       IFileOperationProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CopyItems(IUnknown*, IShellItem*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DeleteItems(IUnknown*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE NewItem(IShellItem*, DWORD, LPCWSTR, LPCWSTR,
                                      IFileOperationProgressSink*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetAnyOperationsAborted(WINBOOL* aborted) override {
        *aborted = FALSE;
        return S_OK;
    }

  private:
    const ShellCase& case_;
    IShellItem* item_ = nullptr;
    IFileOperationProgressSink* sink_ = nullptr;
};

// The shell's calls for the case at hand: plain function pointers, as the shell has them.
FakeOperation* operation = nullptr;
FakeItem oldFile;

HRESULT WINAPI Initialize(LPVOID, DWORD) { return S_OK; }
void WINAPI Uninitialize() {}
HRESULT WINAPI Create(REFCLSID, LPUNKNOWN, DWORD, REFIID, LPVOID* made) {
    *made = static_cast<IFileOperation*>(operation);
    return S_OK;
}
std::wstring handedPath;  // what the shell was asked to parse
HRESULT WINAPI ItemFromPath(PCWSTR path, IBindCtx*, REFIID, void** item) {
    handedPath = path;
    *item = static_cast<IShellItem*>(&oldFile);
    return S_OK;
}
int WINAPI NoOldOperation(LPSHFILEOPSTRUCTW) {
    ADD_FAILURE() << "the older operation was used where the file operation was there";
    return 1;
}

class RecycleBinTest : public testing::TestWithParam<ShellCase> {};

TEST_P(RecycleBinTest, SaysWhetherTheFileIsGoneByWhatTheShellDid) {
    const ShellCase& c = GetParam();
    HereFolder here;
    fs::create_directory("bin");
    { std::ofstream("pellamor.ntr") << "old"; }
    FakeOperation fake(c);
    operation = &fake;
    const conversion::ShellCalls shell{Initialize, Uninitialize, Create, ItemFromPath,
                                       NoOldOperation};
    EXPECT_EQ(conversion::MoveToRecycleBin("pellamor.ntr", shell), c.gone);
    operation = nullptr;
    EXPECT_TRUE(fake.performed) << "the shell was not asked to delete";
    EXPECT_TRUE(fake.flagsTaken & FOF_ALLOWUNDO) << "the Recycle Bin was not asked for";
    EXPECT_EQ(fs::exists("pellamor.ntr"), !c.gone);
}

INSTANTIATE_TEST_SUITE_P(
    Shells, RecycleBinTest,
    testing::Values(ShellCase{"Recycled", false, TSF_DELETE_RECYCLE_IF_POSSIBLE,
                              ShellDoes::Recycles, true},
                    // The flags announced before the deletion are not documented: what the shell
                    // did is told after it.
                    ShellCase{"RecycledThoughNotAnnouncedAsARecycle", false, TSF_NORMAL,
                              ShellDoes::Recycles, true},
                    // A removable drive, a file too large for the bin, a bin set to delete at once.
                    ShellCase{"DeletedForGoodIsGoneToo", false, TSF_DELETE_RECYCLE_IF_POSSIBLE,
                              ShellDoes::DeletesForGood, true},
                    ShellCase{"FailedDeletionStays", false, TSF_DELETE_RECYCLE_IF_POSSIBLE,
                              ShellDoes::Fails, false},
                    ShellCase{"ShellRefusingTheExtendedFlagsRecyclesWithoutThem", true,
                              TSF_DELETE_RECYCLE_IF_POSSIBLE, ShellDoes::Recycles, true}),
    [](const auto& c) { return std::string(c.param.name); });

TEST(RecycleOnlySink, IsTheShellsProgressSink) {
    RecycleOnlySink sink;
    void* found = nullptr;
    ASSERT_EQ(sink.QueryInterface(IID_IFileOperationProgressSink, &found), S_OK);
    EXPECT_EQ(found, static_cast<IFileOperationProgressSink*>(&sink));
    EXPECT_EQ(sink.QueryInterface(IID_IShellItem, &found), E_NOINTERFACE);
    EXPECT_EQ(found, nullptr);
}

// A folder whose path is longer than the shell takes (MAX_PATH): the old file is handed to it
// in the folder's short form where that is short enough, and refused before anything moves
// where even that is too long. The folder is `depth` folders of 19 letters and more below the
// test's own; each has a short name of 8.
struct LongCase {
    const char* name;
    int depth;
    bool refused;
};
void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class LongFolderTest : public testing::TestWithParam<LongCase> {};

TEST_P(LongFolderTest, IsHandedToTheShellInAFormItTakesOrRefusedBeforeAnythingMoves) {
    const LongCase& c = GetParam();
    HereFolder here;
    std::vector<std::wstring> folders;
    for (int i = 0; i < c.depth; ++i) {
        folders.push_back(L"averylongfoldername" + std::to_wstring(i));
        ASSERT_TRUE(CreateDirectoryW(folders.back().c_str(), nullptr) &&
                    SetCurrentDirectoryW(folders.back().c_str()))
            << "cannot make a folder " << i << " deep";
    }
    std::vector<wchar_t> current(32768, L'\0');
    GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    const std::wstring full = std::wstring(current.data()) + L"\\pellamor.ntr";
    ASSERT_GE(full.size(), static_cast<std::size_t>(MAX_PATH)) << "the folder is not long";
    fs::create_directory("bin");
    { std::ofstream("pellamor.ntr") << "old"; }
    const ShellCase recycles{"Recycles", false, TSF_DELETE_RECYCLE_IF_POSSIBLE, ShellDoes::Recycles,
                             true};
    FakeOperation fake(recycles);
    operation = &fake;
    handedPath.clear();
    const conversion::ShellCalls shell{Initialize, Uninitialize, Create, ItemFromPath,
                                       NoOldOperation};

    EXPECT_EQ(conversion::RecycleBinRefusal().has_value(), c.refused);
    EXPECT_EQ(conversion::MoveToRecycleBin("pellamor.ntr", shell), !c.refused);
    operation = nullptr;
    if (c.refused) {
        EXPECT_EQ(handedPath, L"") << "the shell was handed a path it does not take";
        EXPECT_TRUE(fs::exists("pellamor.ntr"));
    } else {
        EXPECT_LT(handedPath.size(), static_cast<std::size_t>(MAX_PATH));
        // The file is in the bin by now: its folder is what the short form must name.
        const std::size_t cut = handedPath.find_last_of(L'\\');
        std::vector<wchar_t> longForm(full.size() + 1, L'\0');
        GetLongPathNameW(handedPath.substr(0, cut).c_str(), longForm.data(),
                         static_cast<DWORD>(longForm.size()));
        EXPECT_EQ(std::wstring(longForm.data()) + handedPath.substr(cut), full)
            << "the short form names another file";
    }
    // The folders gone, from the deepest up: the library's calls take no path this long.
    DeleteFileW(L"pellamor.ntr");
    DeleteFileW(L"bin\\pellamor.ntr");
    RemoveDirectoryW(L"bin");
    for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
        SetCurrentDirectoryW(L"..");
        RemoveDirectoryW(folder->c_str());
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LongFolderTest,
                         testing::Values(LongCase{"ShortFormFits", 14, false},
                                         LongCase{"TooLongEvenInShortForm", 30, true}),
                         [](const auto& c) { return std::string(c.param.name); });

// A folder that has the old file's name is the user's: it never goes to the Recycle Bin.
TEST(MoveToRecycleBin, AFolderOfTheNameIsNeverRecycled) {
    HereFolder here;
    fs::create_directories("pellamor.ntr");
    EXPECT_FALSE(conversion::MoveToRecycleBin("pellamor.ntr"));
    EXPECT_TRUE(fs::is_directory("pellamor.ntr"));
}

}  // namespace
