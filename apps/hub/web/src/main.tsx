import "./styles/index.css";
import { createRoot } from "react-dom/client";
import { createNativeBridge } from "./native/bridge";
import { findIpc } from "./native/ipc";
import { BootScreen } from "./screens/BootScreen";
import { NotInDesktop } from "./screens/NotInDesktop";

async function start(): Promise<void> {
  const element = document.getElementById("root");
  if (!element) return;
  const root = createRoot(element);
  const ipc = findIpc(window);
  if (!ipc) {
    root.render(<NotInDesktop />);
    return;
  }
  root.render(<BootScreen />);
  const bridge = createNativeBridge(ipc);
  const info = await bridge.hubInfo().catch(() => null);
  root.render(
    <main data-testid="hub-placeholder" className="p-4">
      Tessary {info?.version ?? ""}
    </main>,
  );
}

void start();
