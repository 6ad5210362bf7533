// The product information box (1400): the product name in large bold italic
// red, a notice line, and the program's icon as the button that closes it.
#pragma once

#include <QDialog>

namespace tamrix {

inline constexpr int ID_PRODUCT_INFO = 1400;
inline constexpr int ID_PRODUCT_NAME = 1401;
inline constexpr int ID_PRODUCT_NOTICE = 1402;
inline constexpr int ID_DIALOG_OK = 1;

class ProductInfoDialog : public QDialog {
public:
    // Centred on owner when it is given.
    explicit ProductInfoDialog(QWidget* owner = nullptr);
};

} // namespace tamrix
