// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The gallery page of one run, fed with the run's pictures in run order: the one place that says
// what goes on it, for a run that converts and for a page written later from its reports.

#include <string>
#include <vector>

#include "converter/ConvertEngine.h"
#include "gallery/Gallery.h"

class CRunPage {
public:
    CRunPage(GalleryState& gallery, int nTemplate) : m_gallery(gallery), m_nTemplate(nTemplate) {}

    // A picture written at strOutput: added to the page (the first one starts it). vecOutputs:
    // all its outputs (a run's variants), strOutput first; empty for strOutput alone. Their
    // sizes are read from the files for the page's __VARIANT_ placeholders.
    void Written(const std::string& strOutput, const GallerySource& source,
        const std::vector<std::string>& vecOutputs = {});
    // A picture whose writing was tried and failed: unless a later picture is written, the page
    // gets no tail.
    void NotWritten() { m_bLastWritten = false; }
    // After the last picture: the tail, when the last picture whose writing was tried was written.
    void Finish();
    // True once the page could not be written completely.
    [[nodiscard]] bool Failed() const { return m_bFailed; }

private:
    GalleryState& m_gallery;
    int m_nTemplate;
    std::string m_strLastWritten;  // the last picture added; empty before the first
    bool m_bLastWritten = false;
    bool m_bFailed = false;
};

// Sends the gallery's page opening and its warning to the run's front end.
class CHostPageOpener : public IPageOpener {
public:
    explicit CHostPageOpener(IConvertHost& host) : m_host(host) {}
    void OpenPage(const std::string& strPath) override { m_host.OpenPage(strPath); }
    void Warn(const std::string& strText, const std::string& strCaption) override
    {
        (void)m_host.Message(IConvertHost::Icon::Warning, strText, strCaption);
    }

private:
    IConvertHost& m_host;
};
