import "./styles/index.css";
import { startPage } from "./startup";

void startPage({
  dsn: import.meta.env.TESSARY_PAGE_SENTRY_DSN ?? "",
  pageSettings: { ...import.meta.env },
});
