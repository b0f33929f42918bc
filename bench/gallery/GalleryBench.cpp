// SPDX-License-Identifier: GPL-3.0-or-later
// Whole gallery runs over 1,000 to 10,000 pictures. Items are appended to the page, so the time
// per picture should stay the same as the page grows.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gallery/Gallery.h"

namespace fs = std::filesystem;

namespace {

// A temporary working folder with a template like the shipped table one and nPictures pictures
// with their sources; the current directory while it lives.
class GalleryFolder {
public:
    explicit GalleryFolder(int nPictures) : m_oldCwd(fs::current_path())
    {
        std::string strDir = (fs::temp_directory_path() / "gallery-bench-XXXXXX").string();
        if (mkdtemp(strDir.data()) == nullptr)
            std::abort();
        m_dir = strDir;
        fs::current_path(m_dir);
        fs::create_directory(m_dir / "out");
        fs::create_directory(m_dir / "in");
        std::ofstream("template1.html")
            << "<!DOCTYPE html>\n<html>\n<body>\n<table>\n<tr>\n"
               "<td><a href=\"__IMAGE_NAME__\"><img src=\"__IMAGE_NAME__\" "
               "alt=\"__IMAGE_NAMENOEXT__\"></a>"
               "__IMAGE_SIZE__ __IMAGE_SHORT_DATE__ __IMAGE_ORG_NAME__</td>__SP_4_</tr><tr>__\n"
               "</tr>\n</table>\n</body>\n</html>\n";
        for (int i = 0; i < nPictures; ++i) {
            const std::string strName = "picture" + std::to_string(i) + ".jpg";
            m_vecPictures.push_back((m_dir / "out" / strName).string());
            m_vecSources.push_back((m_dir / "in" / strName).string());
            std::ofstream(m_vecPictures.back()) << "converted";
            std::ofstream(m_vecSources.back()) << "source";
        }
    }
    ~GalleryFolder()
    {
        fs::current_path(m_oldCwd);
        fs::remove_all(m_dir);
    }
    GalleryFolder(const GalleryFolder&) = delete;
    GalleryFolder& operator=(const GalleryFolder&) = delete;

    void Run(GalleryState& state) const
    {
        state.bFirstCall = true;
        for (std::size_t i = 0; i < m_vecPictures.size(); ++i)
            (void)AddToGallery(state, m_vecPictures[i].c_str(), m_vecSources[i].c_str(), 1, false);
        (void)AddToGallery(
            state, m_vecPictures.back().c_str(), m_vecSources.back().c_str(), 1, true);
    }

private:
    fs::path m_oldCwd;
    fs::path m_dir;
    std::vector<std::string> m_vecPictures;
    std::vector<std::string> m_vecSources;
};

void BM_GalleryRun(benchmark::State& bmState)
{
    const auto nPictures = static_cast<int>(bmState.range(0));
    const GalleryFolder folder(nPictures);
    GalleryState state;
    for (auto _ : bmState)
        folder.Run(state);
    bmState.SetItemsProcessed(bmState.iterations() * nPictures);
}

BENCHMARK(BM_GalleryRun)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
