#pragma once
// The service screen: title bar, menu with the type list, mode box, CV table and
// message window.

// Clears the screen and draws every area; ends in the message window.
void drawservicescreen(int deccnt);
// The type list: ten types a page, each by the digit that selects it.
constexpr int TYPESPAGE = 10;
void typelist(int deccnt);
// Shows the current programming mode in the mode box.
void modebox();
// The message window with its colours: where the cursor normally stands.
void messagewindow();

// The CV table of the selected type, in pages of PAGECVS places, each laid out as a
// table of its own CVs: its columns, where a place starts, an entry. An entry is drawn
// only while its page is shown.
constexpr int PAGECVS = 80;  // ten rows of at most eight columns, a CV entry in each
int tablepages();
int pageof(int place);
int tablecolumns(int page = 0);
int entrycolumn(int place);
int entryrow(int place);
void writeentry(int place, int cv);
// The CV at a table place of the selected type, or -1.
int cvat(int place);
// Clears the table: no entries, its first page shown.
void cleartable();
// Shows another page of the table with the entries written so far (changed values in
// red); false when there is no such page or it is shown already.
bool turnpage(int page);
// Switches to the CV table window with its colours.
void tablewindow();

// The CV table window for the life of this object, then back to the message window
// at its cursor.
class TableWindow {
 public:
  TableWindow();
  ~TableWindow();
  TableWindow(const TableWindow&) = delete;
  TableWindow& operator=(const TableWindow&) = delete;

 private:
  int x_, y_;
};

// The selected slot, -1 for none.
int selecteddec();
