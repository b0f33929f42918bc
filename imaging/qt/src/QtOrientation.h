// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The orientation values of Orientation.h for the turns Qt's image readers report.

#include <QImageIOHandler>

#include "imaging/Orientation.h"

// The orientation value of what Qt's reader reports as a picture's stored turn (its
// transformation() before any automatic turn); kOrientNormal for none or an unknown one.
[[nodiscard]] inline int OrientationOf(QImageIOHandler::Transformations transformation)
{
    switch (transformation.toInt()) {
    case QImageIOHandler::TransformationMirror:
        return kOrientMirror;
    case QImageIOHandler::TransformationRotate180:
        return kOrientRotate180;
    case QImageIOHandler::TransformationFlip:
        return kOrientFlip;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return kOrientTranspose;
    case QImageIOHandler::TransformationRotate90:
        return kOrientRotate90;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return kOrientTransverse;
    case QImageIOHandler::TransformationRotate270:
        return kOrientRotate270;
    default:
        return kOrientNormal;
    }
}
