// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way glaro's code speaks to the user in a message box, without any toolkit: the run,
// the update command and the windows all say what to show through IMessages (or an interface
// built on it). glaro and Update show it with one Qt class (qtshared); tests pass fakes.

#include <string>

enum class MessageIcon { Error, Warning, Information, Question };

class IMessages {
public:
    using Icon = MessageIcon;
    virtual ~IMessages() = default;

    // A message box with one icon, a text and a caption (UTF-8). Question has the buttons Yes
    // and No and gives true for Yes; the other icons have OK and give true.
    virtual bool Message(Icon icon, const std::string& strText, const std::string& strCaption) = 0;
};
