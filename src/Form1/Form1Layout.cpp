/*
 * Holds the introduction text and works out where a frame's top-left corner goes so that it sits
 * centred on a screen.
 */
#include "Form1/Form1Layout.h"

#include <cmath>

namespace form1 {

std::string IntroductionText() {
    return "This Utility will convert your existing Pellamor.gvl ingredient database file to the "
           "new Pellamor.ntr format.  All of the nutrition values you have added/edited will be "
           "UNCHANGED.  When completed, this utility will have transfered the contents of your "
           "Pellamor.gvl file to the new Pellamor.ntr file.\r\n\r\n"
           "Click OK to start the conversion, or Cancel to quit.";
}

Point CentredOrigin(int screenLeft, int screenTop, int screenWidth, int screenHeight,
                    int frameWidth, int frameHeight) {
    // Dividing by 2.0 keeps the half that lround then rounds away from zero: 1025 less 800 leaves
    // 112.5, so 113, and the reverse gives -113.
    const double left = (screenWidth - frameWidth) / 2.0;
    const double top = (screenHeight - frameHeight) / 2.0;
    return {screenLeft + static_cast<int>(std::lround(left)),
            screenTop + static_cast<int>(std::lround(top))};
}

}  // namespace form1
