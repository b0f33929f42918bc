#include "converter/RunSettings.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "store/TextField.h"

namespace {

std::string Field(const char* pszText, std::size_t nWidth)
{
    return std::string(FieldView(pszText, nWidth));
}

}  // namespace

ConvertSettings RunSettingsFromRecord(const SettingsRecord& rec, const ExtraSettings& extra)
{
    ConvertSettings settings;
    settings.nPercent = rec.percent;
    settings.nQuality = std::clamp(rec.quality, 0, 100);  // the slider's range
    settings.nWidth = rec.width;
    settings.nHeight = rec.height;
    // glaro.ini knows two modes (0 and anything else); fitting refines "to width and height".
    settings.nSizeMode = rec.resizeMode == 0 ? 0 : extra.bFit ? 2 : 1;
    settings.bNoEnlarge = extra.bNoEnlarge;
    settings.bOrient = extra.bOrient;
    settings.bFast = extra.bFast;
    settings.bRecursive = extra.bRecursive;
    settings.nExisting = static_cast<int>(extra.existing);
    settings.strOutputFolder = Field(rec.outputFolder, sizeof rec.outputFolder);
    settings.strInputFolder = Field(rec.inputFolder, sizeof rec.inputFolder);
    if (!OutputFormatFromStored(rec.format, settings.format))
        settings.unknownFormat = rec.format;
    settings.bMakeHtml = rec.makeHtml != 0;
    // A stored number out of the list's range names no template (and must not overflow).
    settings.nTemplate = rec.templateType >= 0 && rec.templateType < 3 ? rec.templateType + 1 : 0;
    settings.bRename = rec.rename != 0;
    settings.strAddedText = Field(rec.addedText, sizeof rec.addedText);
    settings.nPosition = rec.addedTextPosition;
    settings.bOpenAfter = rec.openAfter != 0;
    return settings;
}
