#pragma once
// Controls carry their numeric dialog id in the dynamic property "ctrlId" (set in the .ui files),
// so code and tests address them by id as well as by object name.

#include <QList>
#include <QVariant>
#include <QWidget>

inline constexpr const char* kCtrlIdProperty = "ctrlId";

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
