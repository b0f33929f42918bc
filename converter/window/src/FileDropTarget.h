// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Files dropped onto the main window: the list of one drop and the list-mode flag that makes the
// run walk that list instead of the input folder.

#include <functional>
#include <string>
#include <vector>

class QMimeData;

class CFileDropTarget {
public:
    // Collects the local files and folders of a drop in the order given. When there is at least
    // one, turns list mode on, calls fnRun (the run reads Files()), then empties the list and turns
    // list mode off again. A drop without local files (text, web addresses) starts nothing.
    void OnDrop(const QMimeData& data, const std::function<void()>& fnRun);
    // The same for paths given another way (the program's command line).
    void OnPaths(std::vector<std::string> vecPaths, const std::function<void()>& fnRun);

    [[nodiscard]] bool IsListMode() const { return m_bListMode; }
    [[nodiscard]] const std::vector<std::string>& Files() const { return m_vecFiles; }

    // The local paths of a drop, in its order, as the file system spells them.
    [[nodiscard]] static std::vector<std::string> LocalPaths(const QMimeData& data);

private:
    bool m_bListMode = false;
    std::vector<std::string> m_vecFiles;
};
