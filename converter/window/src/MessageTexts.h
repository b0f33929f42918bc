// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The run's texts in the window's language: the run gives them in Japanese (RunTexts.h) and its
// reasons in English (FailReason.h); under a Japanese locale the window shows the Japanese, under
// any other the English catalogue's text for it.

#include <string>

#include <QString>

// A message or caption of the run, found in the catalogue as it is, with a leading count, or as a
// text of the run's table with its values (each value that is a text of the table in the
// catalogue's language too); a text none of these finds stays as it is.
[[nodiscard]] QString RunMessageText(const std::string& strText);

// A picture's reason as the run reports it ("output name taken by x.jpg"): its Japanese text
// (FailReasonTextJa) through the catalogue, the other file's name or the budget after it; a text
// that is no reason of the vocabulary stays as it is.
[[nodiscard]] QString ReasonText(const std::string& strReason);
