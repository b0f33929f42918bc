// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Controls carry their numeric dialog id in the dynamic property "ctrlId" (set in the .ui files),
// so code and tests address them by id as well as by object name.

#include <QList>
#include <QVariant>
#include <QWidget>

inline constexpr const char* kCtrlIdProperty = "ctrlId";

// The ids the .ui files give the controls, by name; code and tests use these names only.
inline constexpr int kIdOK = 1;  // the about box's button
inline constexpr int kIdRun = 1;  // 実行
inline constexpr int kIdQuit = 2;  // 終了
inline constexpr int kIdProgressDlg = 129;
inline constexpr int kIdWidth = 1000;
inline constexpr int kIdHeight = 1001;
inline constexpr int kIdInput = 1002;
inline constexpr int kIdOutput = 1003;
inline constexpr int kIdPickInput = 1004;
inline constexpr int kIdPickOutput = 1005;
inline constexpr int kIdBmp = 1006;
inline constexpr int kIdJpeg = 1007;
inline constexpr int kIdQuality = 1008;  // the slider
inline constexpr int kIdByPercent = 1009;
inline constexpr int kIdBySize = 1010;
inline constexpr int kIdPercent = 1011;
inline constexpr int kIdQualityText = 1013;  // the edit beside the slider
inline constexpr int kIdProgressBar = 1014;
inline constexpr int kIdProgressFile = 1015;
inline constexpr int kIdStop = 1016;
inline constexpr int kIdAutoFormat = 1017;
inline constexpr int kIdHtml = 1018;
inline constexpr int kIdTemplate = 1019;
inline constexpr int kIdRename = 1021;
inline constexpr int kIdTabs = 1026;
inline constexpr int kIdAddedText = 1027;
inline constexpr int kIdPosition = 1030;
inline constexpr int kIdHelpText = 1032;
inline constexpr int kIdUpdate = 1033;
inline constexpr int kIdOpenAfter = 1035;
inline constexpr int kIdPresets = 1036;
inline constexpr int kIdSavePreset = 1037;
inline constexpr int kIdDeletePreset = 1038;
inline constexpr int kIdFit = 1039;  // 枠に収める: the third size mode
inline constexpr int kIdNoEnlarge = 1040;
inline constexpr int kIdRecursive = 1041;
inline constexpr int kIdOrient = 1042;
inline constexpr int kIdExisting = 1043;  // what becomes of an output file that exists
inline constexpr int kIdNamePattern = 1044;  // the output names' pattern, beside ファイル名の変更
// The 出力 page.
inline constexpr int kIdFormatList = 1045;
inline constexpr int kIdLossless = 1046;
inline constexpr int kIdEffort = 1047;
inline constexpr int kIdChroma = 1048;
inline constexpr int kIdDepth = 1049;
inline constexpr int kIdProgressive = 1050;
inline constexpr int kIdOptimize = 1051;
inline constexpr int kIdBackground = 1052;
inline constexpr int kIdColour = 1053;
inline constexpr int kIdMetadata = 1054;
inline constexpr int kIdKeepTime = 1055;
inline constexpr int kIdFast = 1056;
inline constexpr int kIdMaxBytes = 1057;  // the size budget in KB
inline constexpr int kIdVariants = 1058;  // the list of the several outputs
inline constexpr int kIdAddVariant = 1059;
inline constexpr int kIdEditVariant = 1060;
inline constexpr int kIdRemoveVariant = 1061;

// The first child of pRoot (any depth) of type T whose id is nId, or null.
template <typename T> T* FindControl(const QWidget* pRoot, int nId)
{
    if (pRoot == nullptr)
        return nullptr;
    const QList<T*> children = pRoot->findChildren<T*>();
    for (T* pChild : children) {
        const QVariant id = pChild->property(kCtrlIdProperty);
        if (id.isValid() && id.toInt() == nId)
            return pChild;
    }
    return nullptr;
}
