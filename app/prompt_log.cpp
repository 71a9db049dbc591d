// The prompt log: the running record of the bootloader work in box 1019.
#include "app/tarvo_dlg.h"
#include "resources/resource.h"

void CTarvoDlg::ShowPrompt() {
  // The box ends up holding the whole log; only what was added since the last update
  // is handed over, unless the user has typed into the box.
  EditShowGrowingText(IDC_PROMPT, m_strPrompt);
  EditScrollToEnd(IDC_PROMPT);
}

void CTarvoDlg::OnBnClickedClearPrompt() {
  m_strPrompt.clear();
  SetDlgItemText(IDC_PROMPT, "");
}
