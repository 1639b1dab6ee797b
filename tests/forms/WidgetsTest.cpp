/*
 * Tests that TSpeedButton runs OnClick through the guard and keeps its hint without showing it,
 * and that WindowFont gives the requested family at the requested pixel height.
 */
#include "FormsTesting.h"

#include "base/Exception.h"
#include "forms/Font.h"
#include "forms/SpeedButton.h"

#include <QFontInfo>
#include <QTest>

namespace {

class SpeedButtonTest : public DialogTest {};

// The second click throws, and that gives exactly one dialog. The hint is stored but is not set as
// a tooltip, and the button has no text and no auto-raise.
TEST_F(SpeedButtonTest, ClickRunsOnClickThroughTheGuardAndTheHintStaysHidden) {
    TSpeedButton button;
    QPixmap glyph(16, 16);
    glyph.fill(Qt::red);
    button.SetGlyph(glyph);
    button.SetHint("Start");
    button.show();
    int clicks = 0;
    button.OnClick = [&] {
        if (++clicks == 2) throw Exception("No device");
    };
    QTest::mouseClick(&button, Qt::LeftButton);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(Dialogs.size(), 1u);
    EXPECT_EQ(Dialogs[0].text, "No device.");
    EXPECT_EQ(button.Hint(), "Start");
    EXPECT_TRUE(button.toolTip().isEmpty());
    EXPECT_TRUE(button.text().isEmpty());
    EXPECT_FALSE(button.autoRaise());
}

TEST(WindowFont, FallsBackToASansSerifAtTheRequestedPixelHeight) {
    for (int pixels : {11, 13}) {
        const QFont font = WindowFont(pixels);
        EXPECT_EQ(font.family(), "MS Sans Serif");
        // QFontInfo reads the font actually used, so this checks the real pixel height.
        EXPECT_EQ(QFontInfo(font).pixelSize(), pixels);
    }
}

} // namespace
