import "../styles/tavik.css";
import { IDENTITY } from "./identity";
import { mountWindow } from "./mount";

mountWindow(IDENTITY);
