// The firmware download button.
#include "app/tarvo_dlg.h"

void CTarvoDlg::OnBnClickedStartDownload() {}
