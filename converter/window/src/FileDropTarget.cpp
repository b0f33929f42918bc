// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileDropTarget.h"

#include <QFile>
#include <QMimeData>
#include <QUrl>

std::vector<std::string> CFileDropTarget::LocalPaths(const QMimeData& data)
{
    std::vector<std::string> vecPaths;
    if (!data.hasUrls())
        return vecPaths;
    const QList<QUrl> urls = data.urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile())
            continue;
        const QString strPath = url.toLocalFile();
        if (!strPath.isEmpty())
            vecPaths.push_back(QFile::encodeName(strPath).toStdString());
    }
    return vecPaths;
}

void CFileDropTarget::OnDrop(const QMimeData& data, const std::function<void()>& fnRun)
{
    OnPaths(LocalPaths(data), fnRun);
}

void CFileDropTarget::OnPaths(std::vector<std::string> vecPaths, const std::function<void()>& fnRun)
{
    if (vecPaths.empty())
        return;
    // The list and the flag belong to this run until it ends, whichever way it ends.
    struct ListReset {
        CFileDropTarget& target;
        ~ListReset()
        {
            target.m_vecFiles.clear();
            target.m_bListMode = false;
        }
    } reset{*this};
    m_vecFiles = std::move(vecPaths);
    m_bListMode = true;
    fnRun();
}
