#pragma once
// The icons the application draws itself: simple vector marks in one colour
// on a 24 x 24 grid, so that no icon font has to ship with the application.

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <functional>

class QLabel;
class QPainter;
class QWidget;

enum class Glyph {
    Search,
    Error,            // filled circle with an exclamation mark
    ErrorOutline,     // ring with an exclamation mark
    Notifications,    // bell
    NotificationsOff, // bell with a stroke through it
    PersonAdd,
    CheckCircle,
    Delete,      // bin
    DeleteSweep, // bin with sweep lines
    Close,
    CloudOff,       // cloud with a stroke through it
    CloudUpload,    // cloud with an arrow cut out of it
    BarcodeScanner, // barcode inside the corners of a viewfinder
    Send,           // paper plane
    Package,        // box
    // Outlined marks of the sign-in screen.
    Mail,          // envelope
    Lock,          // padlock
    Visibility,    // eye
    VisibilityOff, // eye with a stroke through it
    Language,      // globe
    Rocket,
    Groups,   // two people
    BarChart, // three bars on a base line
    Shield,
    Alert, // ring with an exclamation mark, drawn with a thin ring and a long mark
    // The shell's tab marks: outlined, and filled for the selected tab.
    Tiles, // four tiles (the panel)
    TilesFilled,
    Box, // a box with its lid (the inventory)
    BoxFilled,
    Barcode,       // a barcode (the process)
    BarcodeFramed, // with a line above and below
    List,          // three bulleted lines (the definitions)
    ListFramed,    // in a frame
    Gear,          // the settings
    GearFilled,
    People, // two people (the staff)
    PeopleFilled,
    Bars, // three rising bars (the dashboard)
    BarsFilled,
    Building, // a building with windows (the companies)
    BuildingFilled,
    Chip, // a chip with its pins (the system)
    ChipFilled,
    // Marks of the product lists.
    Edit,         // pencil
    Print,        // printer
    AddCircle,    // filled circle with a plus
    CancelCircle, // filled circle with a cross
    Download,     // arrow into a tray
    Upload,       // arrow out of a tray
    Copy,         // two sheets
    Folder,       // filled folder
    Warning,      // filled triangle with an exclamation mark
    Inventory,    // three stacked boxes
    // Marks of the session's pages.
    Restart,   // a circular arrow
    Logout,    // an arrow leaving through a door
    Hourglass, // waiting
    Person,    // one person, filled
};

// Draws the glyph inside rect (kept square, centred) in the colour.
void paintGlyph(QPainter& painter, Glyph glyph, const QRectF& rect, const QColor& color);

// The glyph as an icon of the given logical size.
QIcon glyphIcon(Glyph glyph, const QColor& color, int size = 24);

// The glyph as a picture of the given logical size.
QPixmap glyphPixmap(Glyph glyph, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// A label of the given size showing the glyph, drawn at twice the size.
QLabel* glyphLabel(Glyph glyph, const QColor& color, int size, QWidget* parent = nullptr);

// For marks drawn elsewhere: draws on the 24 x 24 grid.
using GridDrawing = std::function<void(QPainter&)>;

// Draws inside rect (kept square, centred), on a layer of its own: marks
// cut out with CompositionMode_Clear clear pixels of the drawing, never of
// what lies under it.
void paintOnGrid(QPainter& painter, const QRectF& rect, const GridDrawing& draw);
QIcon gridIcon(const GridDrawing& draw, int size = 24);
QPixmap gridPixmap(const GridDrawing& draw, int size, qreal devicePixelRatio = 1.0);
