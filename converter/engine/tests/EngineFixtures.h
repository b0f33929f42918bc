// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files and folders for the run tests: picture fixtures written with QtGui, and the bytes a
// direct resize and save of a picture gives.

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support/TestFiles.h"

// Table rows print and name their test by their pszName rather than as a dump of their bytes.
// A test file brings the printer in with `using test_cases::PrintTo;` in the rows' namespace.
namespace test_cases {
template <typename TCase>
requires requires(const TCase& c)
{
    c.pszName;
}
void PrintTo(const TCase& c, std::ostream* pOs)
{
    *pOs << c.pszName;
}

struct CaseName {
    template <typename TCase> std::string operator()(const testing::TestParamInfo<TCase>& tpi) const
    {
        return tpi.param.pszName;
    }
};
}  // namespace test_cases

bool MakeDir(const std::string& strPath);

// The lines of strText, without their line ends.
std::vector<std::string> Lines(const std::string& strText);

// A fresh temporary folder as the current directory, holding the empty folders "in" and "out".
class InOutFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        m_pCwd = std::make_unique<CCurrentDir>(m_tmp.Path());
        ASSERT_TRUE(MakeDir(In()) && MakeDir(Out()));
    }

    [[nodiscard]] std::string In() const { return m_tmp / "in"; }
    [[nodiscard]] std::string Out() const { return m_tmp / "out"; }
    [[nodiscard]] std::string In(const std::string& strName) const { return In() + "/" + strName; }
    [[nodiscard]] std::string Out(const std::string& strName) const
    {
        return Out() + "/" + strName;
    }

    CTempDir m_tmp;
    std::unique_ptr<CCurrentDir> m_pCwd;  // destroyed first: the folder goes after the switch back
};

// A picture of nWidth x nHeight with a different colour in every pixel, in a QtGui format
// ("BMP", "JPEG", "PNG", "ICO"). False when it could not be written.
bool WritePicture(const std::string& strPath, int nWidth, int nHeight, const char* pszFormat);
bool WriteText(const std::string& strPath, const std::string& strText);

// The whole file, or nothing when it cannot be read; bRead tells which.
std::string ReadBytes(const std::string& strPath, bool* pbRead = nullptr);
bool PathExists(const std::string& strPath);
// Sorted names of a folder's entries.
std::vector<std::string> ListNames(const std::string& strFolder);

// The bytes that loading strSource, ScaleBitmap and SavePicture with these values give,
// written through strScratch (which is removed again). Empty when a step fails.
std::string DirectConversion(const std::string& strSource, int nWidth, int nHeight, int nBySize,
    int nPercent, int nFormat, int nQuality, const std::string& strScratch);

// Passes when strFolder holds exactly one entry, strName, whose bytes are strExpected (which must
// not be empty: an empty expectation means the direct conversion failed).
testing::AssertionResult HoldsOnly(
    const std::string& strFolder, const std::string& strName, const std::string& strExpected);

// "template<n>.html" in strFolder: a head line, the item line with the given placeholder text,
// a tail line.
bool WriteTemplate(const std::string& strFolder, int nTemplate,
    const std::string& strItem = "<p>__IMAGE_NAME__</p>");
inline constexpr const char* kTemplateHead = "<html><body>";
inline constexpr const char* kTemplateTail = "</body></html>";
