#pragma once

#include <QPixmap>
#include <QSize>

namespace vl::sync {

// The window's pictures, drawn here: no image file ships with the tool.
// ImageListPicture(i): the eleven 16 x 16 images (TImageIndex).
QPixmap ImageListPicture(int index);
QPixmap TitleStripPicture(QSize size);
QPixmap BannerPicture(QSize size);
QPixmap ClientPicture(QSize size);
QPixmap CloseButtonPicture();
QPixmap PopupPicture(QSize size);

}  // namespace vl::sync
