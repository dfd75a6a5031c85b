#pragma once
// The service screen: title bar, menu with the type list, mode box, CV table and
// message window.

// Clears the screen and draws every area; ends in the message window.
void drawservicescreen(int deccnt);
// Shows the current programming mode in the mode box.
void modebox();
// The message window with its colours: where the cursor normally stands.
void messagewindow();

// The CV table of the selected type: columns, where a place starts, an entry.
int tablecolumns();
int entrycolumn(int place);
int entryrow(int place);
void writeentry(int place, int cv);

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
