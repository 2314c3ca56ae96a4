// The resources of the Windows demo, read back from zimla-demo.exe with the
// system's own resource calls: the song the player loads from it, the icon
// group and the version record.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "loader/xm_loader.h"
#include "platform/win32.h"
#include "player/source.h"
#include "tests/test_source.h"
#include "zimla.h"

namespace {

const WORD US_ENGLISH = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// zimla-demo.exe lies next to the test's own executable.
std::string DemoPath() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string own(path, length);
    return own.substr(0, own.find_last_of("\\/") + 1) + "zimla-demo.exe";
}

class DemoResources : public testing::Test {
protected:
    void SetUp() override {
        demo = LoadLibraryExA(DemoPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(demo, nullptr) << DemoPath() << ": error " << GetLastError();
    }
    void TearDown() override {
        if (demo != nullptr) FreeLibrary(demo);
    }

    // The bytes of a US-English resource, or none when it is missing.
    std::vector<std::uint8_t> Resource(LPCSTR type, LPCSTR name) const {
        HRSRC resource = FindResourceExA(demo, type, name, US_ENGLISH);
        if (resource == nullptr) return {};
        auto* bytes = static_cast<const std::uint8_t*>(LockResource(LoadResource(demo, resource)));
        return {bytes, bytes + SizeofResource(demo, resource)};
    }

    HMODULE demo = nullptr;
};

BOOL CALLBACK CollectLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR list) {
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
    return TRUE;
}

TEST_F(DemoResources, SongIsRcdataOneInUsEnglishAndLoadsThroughTheResourceSource) {
    std::vector<WORD> languages;
    EnumResourceLanguagesA(demo, RT_RCDATA, MAKEINTRESOURCEA(1), CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    EXPECT_EQ(languages, std::vector<WORD>{1033});

    // The same source and loader that PlayerStart uses for the demo's start.
    EXPECT_EQ(LoadFromSource(&testSong, MAKEINTRESOURCEA(1), reinterpret_cast<std::uintptr_t>(demo), SOURCE_RESOURCE,
                             PlayMode::COMPACT),
              LoadResult::LOADED);
    EXPECT_GT(testSong.channelCount, 0);
    ReleaseSong(&testSong);
    const void* bytes = LockResource(LoadResource(demo, FindResourceA(demo, MAKEINTRESOURCEA(1), RT_RCDATA)));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(std::memcmp(bytes, "Extended Module: ", 17), 0);
}

#pragma pack(push, 2)
struct IconGroupEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bitsPerPixel;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

TEST_F(DemoResources, IconGroupHoldsThreeImagesTheSystemAccepts) {
    std::vector<std::uint8_t> group = Resource(RT_GROUP_ICON, MAKEINTRESOURCEA(1));
    ASSERT_GE(group.size(), 6u);
    WORD header[3];
    std::memcpy(header, group.data(), sizeof header);
    EXPECT_EQ(header[1], 1) << "type: icon";
    ASSERT_EQ(header[2], 3);
    ASSERT_EQ(group.size(), 6 + 3 * sizeof(IconGroupEntry));

    const int sizes[3] = {16, 32, 48};
    for (int i = 0; i < 3; ++i) {
        IconGroupEntry entry;
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, sizes[i]);
        EXPECT_EQ(entry.height, sizes[i]);
        EXPECT_EQ(entry.bitsPerPixel, 32);
        std::vector<std::uint8_t> image = Resource(RT_ICON, MAKEINTRESOURCEA(entry.id));
        ASSERT_EQ(image.size(), entry.bytes) << sizes[i];
        HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                              0x00030000, sizes[i], sizes[i], LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr) << sizes[i];
        if (icon != nullptr) DestroyIcon(icon);
    }
}

TEST_F(DemoResources, VersionRecordCarriesTheProjectVersion) {
    std::string path = DemoPath();
    DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
    ASSERT_GT(size, 0u);
    std::vector<std::uint8_t> record(size);
    ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, record.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &length));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, DWORD{ZIMLA_VERSION_MAJOR} << 16 | ZIMLA_VERSION_MINOR);
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{ZIMLA_VERSION_PATCH} << 16);
    EXPECT_EQ(fixed->dwFileType, DWORD{VFT_APP});

    char* text = nullptr;
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\StringFileInfo\\040904B0\\ProductVersion",
                               reinterpret_cast<LPVOID*>(&text), &length));
    EXPECT_STREQ(text, ZIMLA_VERSION);
    ASSERT_TRUE(VerQueryValueA(record.data(), "\\StringFileInfo\\040904B0\\OriginalFilename",
                               reinterpret_cast<LPVOID*>(&text), &length));
    EXPECT_STREQ(text, "zimla-demo.exe");
}

}  // namespace
